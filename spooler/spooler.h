// The spooler host: the stand-in for the print spooler service, run inside the process that
// uses it (the command line, tests, benchmarks); on Windows it is the winspool.drv of a host
// folder (see "The host folder" below). It keeps the monitors
// registered under HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<name> (value
// "Driver", a library file name in the system folder C:\Windows\System32), hands each one
// its MONITORINIT with the registry callbacks, keeps printers and jobs, drives each job
// through its port's monitor, and answers the spooler functions of platform/win_spooler.h
// and platform/win_print.h (EnumPortsW, OpenPrinterW, GetJobW, SetJobW, ClosePrinter,
// RevertToPrinterSelf, ImpersonatePrinterClient).
#pragma once

#include "platform/platform.h"

extern "C" {

// The host's text macros are wide literals of the platform's WCHAR: char16_t on Linux,
// wchar_t on Windows.
#if defined(_WIN32)
#define SPOOLER_MONITORS_KEY L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors"
#else
#define SPOOLER_MONITORS_KEY u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors"
#endif

// Loads and initialises every registered monitor, in the order the registry lists them.
// A monitor that cannot be loaded or initialised is not held; its error is kept (see
// SpoolerMonitorError). FALSE only when the spooler cannot run at all (no machine root, a
// malformed registry), with the last error set. Calling it again while running fails
// with ERROR_BUSY.
BOOL SpoolerStart(void);
// Stops taking jobs, ends the queued ones without running them, waits up to 30 seconds
// for the running ones to end, closes every port it holds open (a port a job still uses
// closes at that job's end), then calls Shutdown on every monitor held, frees their
// MONITORINIT and unloads the libraries, and forgets every job. When a job is still
// running after the wait, no monitor is shut down or unloaded (the job may be inside any
// of them); they stay loaded, unused, until the process ends.
void SpoolerStop(void);

// The monitors that SpoolerStart found registered, held or not.
DWORD SpoolerMonitorCount(void);
// Describes monitor `index`: its name, and when it is held its table and monitor handle
// (otherwise null). FALSE for an index out of range.
BOOL SpoolerGetMonitor(DWORD index, LPCWSTR* name, const MONITOR2** table, HANDLE* monitor);
// The Win32 error that kept monitor `index` from being held, or 0.
DWORD SpoolerMonitorError(DWORD index);

// A MONITORINIT as SpoolerStart builds it for monitor `name` (registry root
// Monitors\<name>, created when missing), for tests that call a monitor's
// InitializePrintMonitor2 themselves. FALSE with the last error set when the key cannot be
// opened. Free it with SpoolerFreeMonitorInit.
BOOL SpoolerCreateMonitorInit(LPCWSTR name, MONITORINIT** init);
void SpoolerFreeMonitorInit(MONITORINIT* init);

// ---- Printers ---------------------------------------------------------------------------
// A printer is a key HKLM\SYSTEM\CurrentControlSet\Control\Print\Printers\<name> with
// its port in the REG_SZ value "Port" and what AddPrinterW level 2 gave beside it. Printer
// names compare without regard to case. AddPrinterW, DeletePrinter, EnumPrintersW and
// GetPrinterW (platform/win_print.h) add, delete and read them; adding or deleting one needs
// the running host, reading one does not.
#if defined(_WIN32)
#define SPOOLER_PRINT_KEY L"SYSTEM\\CurrentControlSet\\Control\\Print"
#define SPOOLER_PRINTERS_KEY L"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"
// The one printer driver and print processor the host has (raw data only), named as the
// ones every Windows has in the box.
#define SPOOLER_RAW_DRIVER L"Generic / Text Only"
#define SPOOLER_PRINT_PROCESSOR L"winprint"
#define SPOOLER_RAW_DATATYPE L"RAW"
#else
#define SPOOLER_PRINT_KEY u"SYSTEM\\CurrentControlSet\\Control\\Print"
#define SPOOLER_PRINTERS_KEY u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"
#endif
// Longest printer name, in characters.
#define SPOOLER_MAX_PRINTER_NAME 220u

// ---- Jobs ---------------------------------------------------------------------------------
// A job is spooled from StartDocPrinterW to EndDocPrinter (JOB_STATUS_SPOOLING meanwhile):
// its data goes into the spool file C:\Windows\System32\spool\PRINTERS\<id>.SPL, and its
// record <id>.SHD beside it makes it known to every spooler process of the machine root
// (GetJobW, EnumJobsW and SetJobW reach it from any of them) while the process that spooled
// it lives; that process runs it. Each port has a worker thread that runs the
// port's jobs one after another through the monitor that lists the port. A port is opened
// once and serves many jobs: OpenPort runs, as the spooler itself, when the port's first
// job needs it or a printer is added on it while the spooler runs; ClosePort when the last
// printer on the port is deleted, the port is deleted, or the spooler stops. Each job runs
// StartDocPort, WritePort over the spool file's buffers and EndDocPort on that one port
// handle, impersonating the job's user. A port whose open failed fails that job, and the
// next job opens it again. Ports run in parallel. A job that has ended is deleted: GetJobW
// and SetJobW no longer know it and its spool file and record are removed, while SpoolerGetJobResult
// still reports it until SpoolerStop.
#define SPOOLER_DEFAULT_BUFFER_BYTES 65536u

// The fixed points of a job run at which the engine calls a job's step hook.
typedef enum SpoolerJobStep {
  SPOOLER_STEP_BEFORE_START_DOC = 1,
  SPOOLER_STEP_AFTER_START_DOC = 2,  // also after a StartDocPort that failed
  SPOOLER_STEP_AFTER_WRITE = 3,      // after each WritePort; writeCount counts them from 1
  SPOOLER_STEP_BEFORE_END_DOC = 4
} SpoolerJobStep;

// Runs on the port's worker thread, impersonating the job's user, with no spooler lock
// held: it may call any spooler function, and the engine reads the job's status again
// afterwards.
typedef void (*SpoolerJobStepHook)(void* context, DWORD jobId, SpoolerJobStep step, DWORD writeCount);

typedef struct SpoolerJobRequest {
  LPCWSTR printer;
  LPCWSTR document;      // the document name; null: the job has none
  const char* hostFile;  // UTF-8 host path of the data; or null, then `data` is spooled
  const BYTE* data;      // `dataBytes` bytes (null only with 0 bytes)
  DWORD dataBytes;
  DWORD totalPages;
  LPCWSTR user;                 // the account the job runs as; null: this process's own account
  DWORD bufferBytes;            // bytes per WritePort; 0: SPOOLER_DEFAULT_BUFFER_BYTES
  SpoolerJobStepHook stepHook;  // optional
  void* stepContext;
} SpoolerJobRequest;

// Bits of SpoolerJobResult.calls: the port operations the job's run made. OPEN_PORT: the
// port was not open and the run opened it; CLOSE_PORT: the run closed the port at its end
// (its last printer was deleted meanwhile).
#define SPOOLER_CALLED_OPEN_PORT 0x01u
#define SPOOLER_CALLED_START_DOC 0x02u
#define SPOOLER_CALLED_WRITE 0x04u
#define SPOOLER_CALLED_END_DOC 0x08u
#define SPOOLER_CALLED_CLOSE_PORT 0x10u

typedef struct SpoolerJobResult {
  DWORD jobId;
  DWORD status;  // the job's status bits
  DWORD totalPages;
  DWORD pagesPrinted;
  BOOL ended;
  // Why the engine could not drive the job through its port (ERROR_UNKNOWN_PORT, a user
  // that cannot be impersonated, an unreadable spool file, ERROR_CANCELLED for a job the
  // spooler stopped before it ran), or 0.
  DWORD engineError;
  DWORD calls;          // SPOOLER_CALLED_* bits
  BOOL openPortResult;  // whether the job had an open port handle
  DWORD openPortError;  // the last error after a failed OpenPort
  BOOL startDocResult;
  DWORD startDocError;  // the last error after a failed StartDocPort
  ULONGLONG bytesSpooled;
  ULONGLONG bytesAccepted;  // what WritePort reported written, in all
  DWORD writeCalls;
  DWORD writeFailures;   // WritePort calls that failed (the data stops at the first)
  DWORD writeLastError;  // the last error after the failed WritePort
  BOOL endDocResult;
  DWORD endDocError;          // the last error after a failed EndDocPort
  BOOL closePortResult;       // ClosePort's result, when the run closed the port
  WCHAR spoolFile[MAX_PATH];  // the spool file's Windows path
} SpoolerJobResult;

// Waits, on the real clock, up to `timeoutMs` (INFINITE: no limit) for the job to end.
// FALSE with ERROR_TIMEOUT when it has not ended (the result is filled all the same), or
// ERROR_INVALID_PARAMETER for an unknown job. `result` may be null.
BOOL SpoolerWaitJob(DWORD jobId, DWORD timeoutMs, SpoolerJobResult* result);
// The job's state and results so far. FALSE with ERROR_INVALID_PARAMETER for an unknown
// job.
BOOL SpoolerGetJobResult(DWORD jobId, SpoolerJobResult* result);

// ---- System library and local ports ------------------------------------------------------
// The spooler's own ports, which EnumPortsW lists after the monitors' ports: LPT1:, COM1:
// and FILE:, of the monitor "Local Port" with the description "Local Port". They have no
// configuration channel here.
#if defined(_WIN32)
#define SPOOLER_LOCAL_PORT_MONITOR L"Local Port"
#else
#define SPOOLER_LOCAL_PORT_MONITOR u"Local Port"
#endif
// The environment of this host's printer drivers and monitors, as Windows names it for the
// process's architecture: "Windows x64" in a 64-bit process, "Windows NT x86" in a 32-bit one.
#define SPOOLER_ENVIRONMENT (sizeof(void*) == 8 ? HCY_TEXT("Windows x64") : HCY_TEXT("Windows NT x86"))

// Places this library in the system folder as C:\Windows\System32\SPOOLSS.DLL (a symbolic
// link to the loaded library file, replaced when it leads elsewhere), so that LoadLibraryW
// of that path gives this very instance and its EnumPortsW. SpoolerStart places it too,
// and starts without it when that fails. FALSE with the last error.
//
// On Windows the host folder holds spoolss.dll beside winspool.drv, which passes its calls
// to this library; the call copies it to the host's system folder as SPOOLSS.DLL (a copy
// already there that another process of the host holds loaded is kept). A monitor the host
// loads has that folder as its system folder (its GetSystemDirectoryW answers
// SpoolerSystemFolder), so its SPOOLSS.DLL, loaded or imported, is the host's.
BOOL SpoolerInstallSystemLibrary(void);

#if defined(_WIN32)
// ---- The host folder (Windows) --------------------------------------------------------------
// On Windows the host is this library, winspool.drv, in a folder of its own, the host
// folder, which takes the machine root's place: monitor libraries in its System32\ (a
// monitor's "Driver" names a file there), spool files, job records and port locks in its
// spool\PRINTERS, spool\JOBS and spool\PORTS. Its registry is the key SpoolerHostKeyPath
// below HKEY_CURRENT_USER, which the library makes the process's HKEY_LOCAL_MACHINE when it
// is loaded (RegOverridePredefKey), for the rest of the process's life: the host's keys, a
// monitor's own HKLM reads and writes and the program's are all private to the host, and the
// system's HKLM is never reached through HKEY_LOCAL_MACHINE. When that fails, SpoolerStart
// and every client call fail with its error.

// The host folder (no trailing backslash) and its System32 folder, with
// GetSystemDirectoryW's size protocol: the length without the terminator when it fits in
// `chars`, else the size needed with the terminator (nothing written); 0 with the last
// error when the folder cannot be told.
DWORD SpoolerHostFolder(LPWSTR buffer, DWORD chars);
DWORD SpoolerSystemFolder(LPWSTR buffer, DWORD chars);
#define SPOOLER_HOST_KEYS L"Software\\Halcyra\\Spooler Host"
#endif

// ---- Test hooks -----------------------------------------------------------------------
// Spools a job and queues it on its printer's port, on the path of StartDocPrinterW,
// WritePrinter and EndDocPrinter, with what only a test chooses: step hooks, the bytes per
// WritePort, a host file read with the job's account's rights, the job's account by name.
// Programs print through StartDocPrinterW. FALSE with the last error:
// ERROR_INVALID_PARAMETER for a bad request, ERROR_SERVICE_NOT_ACTIVE (1062) when the
// spooler is not running, ERROR_INVALID_PRINTER_NAME, the account's error for a user that
// has no token, or the error met reading the data or writing the spool file.
BOOL SpoolerTestSubmitJob(const SpoolerJobRequest* request, DWORD* jobId);

// Makes registry callback `callback` ("fpCreateKey", "fpEnumValue", ...) return `error`
// on its nth call from now (1 = the next) and, with `andEveryLater`, on every later call;
// nth 0 removes that callback's failure. A failing call does not reach the registry and
// answers before the caller's spooler handle is checked. FALSE for an unknown callback
// name.
BOOL SpoolerTestFailRegistryCallback(const char* callback, LONG error, DWORD nth, BOOL andEveryLater);
// Removes every injected failure (registry callbacks, GetJobW, OpenPrinterW).
void SpoolerTestClearFailures(void);
// Calls of `callback` since the spooler library was loaded, refused and failed ones
// included.
DWORD SpoolerTestRegistryCallbackCount(const char* callback);

// Makes GetJobW fail with `error` on its nth call from now (1 = the next) and, with
// `andEveryLater`, on every later call; nth 0 removes the failure. A failing call answers
// before its arguments are checked and writes nothing.
void SpoolerTestFailGetJob(DWORD error, DWORD nth, BOOL andEveryLater);
// GetJobW calls since the library was loaded, failed ones included.
DWORD SpoolerTestGetJobCalls(void);
// Makes every OpenPrinterW fail with `error` (the handle is set to null); 0 removes it.
void SpoolerTestFailOpenPrinter(DWORD error);

// Replaces a job's status bits, or its page counts; the engine and GetJobW see the change
// at once. FALSE with ERROR_INVALID_PARAMETER for an unknown job.
BOOL SpoolerTestSetJobStatus(DWORD jobId, DWORD status);
BOOL SpoolerTestSetJobPages(DWORD jobId, DWORD totalPages, DWORD pagesPrinted);
// The SetJobW commands that reached the job, in order, refused ones included: copies up
// to `capacity` of them into `out` and returns how many there are (0 for an unknown job).
DWORD SpoolerTestJobCommands(DWORD jobId, DWORD* out, DWORD capacity);
// Keeps the spool files of ended jobs (and of jobs SpoolerStop forgets) instead of
// removing them.
void SpoolerTestKeepSpoolFiles(BOOL keep);
// With TRUE, RevertToPrinterSelf on a thread that impersonates nobody answers null with
// ERROR_NO_TOKEN, as the platform's own documents, instead of a token that
// ImpersonatePrinterClient takes back; FALSE restores that default.
void SpoolerTestRevertAnswersNullForNobody(BOOL answersNull);
// Runs fn(context) on a new thread and waits for it to return. The thread impersonates
// `token` while fn runs, or nobody when `token` is null. FALSE with the last error when the
// thread cannot be made or the token cannot be impersonated (fn then does not run).
BOOL SpoolerTestRunOnThread(void (*fn)(void*), void* context, HANDLE token);

}  // extern "C"

#if defined(_WIN32) && defined(__cplusplus)
#include <string>

// The host's registry key below HKEY_CURRENT_USER for the host folder `folder`:
// SPOOLER_HOST_KEYS\<folder with every '\' as '/'> (one key per folder: a registry key name
// has no backslash in it).
inline std::wstring SpoolerHostKeyPath(const std::wstring& folder) {
  std::wstring key = SPOOLER_HOST_KEYS L"\\";
  for (wchar_t c : folder) key += c == L'\\' ? L'/' : c;
  return key;
}
#endif
