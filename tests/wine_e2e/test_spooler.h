// The test builds of the spooler's client libraries (winspool.drv and spoolss.dll), loaded
// in place of the system's through Wine's DLL overrides, and the test-only calls through
// which the harness sets up their job table and reads what the monitor asked of them.
//
// The printer and job calls keep their documented semantics: OpenPrinterW knows the
// printers added here, GetJobW answers level 1 with the two-call protocol (the needed
// size and ERROR_INSUFFICIENT_BUFFER first), SetJobW takes level-0 commands and records
// every one that reaches a job, refused ones included.
#pragma once

#include <windows.h>

// The library itself exports these through its .def file; its users import them. They are
// plain C calls (not WINAPI), so their names are the same in 32-bit and 64-bit builds.
#if defined(TEST_WINSPOOL_LIBRARY)
#define TEST_SPOOLER_API
#else
#define TEST_SPOOLER_API __declspec(dllimport)
#endif

extern "C" {

// Adds printer `name` (names compare without regard to case). FALSE with
// ERROR_INVALID_PARAMETER for a null or empty name, ERROR_ALREADY_EXISTS when it exists.
TEST_SPOOLER_API BOOL TestSpoolerAddPrinter(LPCWSTR name);

// Adds job `jobId` on printer `printer`: its document name (null: none), submitting user,
// status bits and total pages. FALSE with ERROR_INVALID_PARAMETER for an unknown printer
// or a job id already used.
TEST_SPOOLER_API BOOL TestSpoolerAddJob(LPCWSTR printer, DWORD jobId, LPCWSTR document, LPCWSTR user, DWORD status,
                                        DWORD totalPages);

// Replaces the job's status bits, as the spooler does when a user pauses or deletes it.
// FALSE with ERROR_INVALID_PARAMETER for an unknown job.
TEST_SPOOLER_API BOOL TestSpoolerSetJobStatus(DWORD jobId, DWORD status);

// The job's status bits in *status. FALSE with ERROR_INVALID_PARAMETER for an unknown job.
TEST_SPOOLER_API BOOL TestSpoolerGetJobStatus(DWORD jobId, DWORD* status);

// The SetJobW commands that reached the job, in order: copies up to `capacity` of them to
// `out` and returns how many there are (0 for an unknown job).
TEST_SPOOLER_API DWORD TestSpoolerJobCommands(DWORD jobId, DWORD* out, DWORD capacity);

// Printer handles opened by OpenPrinterW and not yet closed by ClosePrinter.
TEST_SPOOLER_API DWORD TestSpoolerOpenPrinterHandles(void);

// GetJobW calls since the library was loaded.
TEST_SPOOLER_API DWORD TestSpoolerGetJobCalls(void);

}  // extern "C"
