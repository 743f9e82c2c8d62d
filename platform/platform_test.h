// Steering and inspection hooks of the Linux platform layer, for the spooler, the command
// line and tests. The monitor never includes this header.
#pragma once

#include "platform.h"

extern "C" {

// ---- Machine root -----------------------------------------------------------------------
// The folder that holds this machine's state (drive_c/, dosdevices/, registry/, objects/).
// Taken from HALCYRA_ROOT at first use unless set here; created with its skeleton on first
// use. Returns the UTF-8 path, or null when no root is configured and none can be made.
const char* PlatformMachineRoot(void);
// Switches the process to another machine root (tests; the command line's --root). Drops
// every cache that belongs to the previous root. FALSE when the folder cannot be created.
BOOL PlatformSetMachineRoot(const char* path);

// ---- Global heap ------------------------------------------------------------------------
// Blocks handed out by GlobalAlloc and not yet freed.
LONGLONG PlatformTestLiveBlocks(void);

// ---- Test clock ---------------------------------------------------------------------------
// Freezes the layer's clocks at the given local calendar time; from then on only Sleep and
// PlatformTestAdvanceClock move them. GetSystemTime reports the same instant shifted by the
// given offset (local = UTC + utcOffsetMinutes). A null localTime freezes them at the
// current real local time.
void PlatformTestSetClock(const SYSTEMTIME* localTime, LONG utcOffsetMinutes);
void PlatformTestAdvanceClock(ULONGLONG milliseconds);
// Back to the real clocks.
void PlatformTestClearClock(void);
BOOL PlatformTestClockActive(void);
// Ticks per second that QueryPerformanceFrequency reports and QueryPerformanceCounter counts
// in (default 10,000,000). 0 behaves as a machine without a performance counter: both
// calls report FALSE and 0. A negative value restores the default.
void PlatformTestSetCounterFrequency(LONGLONG frequency);

// ---- Infrared ---------------------------------------------------------------------------
// Whether AF_IRDA stream sockets can be created. Default: off, unless HALCYRA_INFRARED=1.
void PlatformTestSetInfrared(BOOL available);

// ---- Registry -----------------------------------------------------------------------------
// A readable account of the last malformed registry file met (file, line, what was wrong),
// or the empty string.
const char* PlatformRegistryLastError(void);

// ---- Injected failures ------------------------------------------------------------------
// Kinds of calls that can be made to fail:
//   file:  CreateFileW of a path outside \\.\pipe\, ReadFile and WriteFile on a file or
//          device, SetFilePointer, SetEndOfFile, GetFileSize, FindFirstFileW,
//          FindNextFileW, DeleteFileW;
//   pipe:  CreateFileW of \\.\pipe\..., ReadFile and WriteFile on a pipe end;
//   mutex: OpenMutexW (the opens), WaitForSingleObject on a mutex and ReleaseMutex (the
//          waits), each half with a bit of its own;
//   thread token: SetThreadToken;
//   allocation: GlobalAlloc (ERROR_NOT_ENOUGH_MEMORY is what a real heap reports);
//   registry write: RegSetValueExW and RegDeleteValueW, whoever calls them (the spooler's
//          registry callbacks too).
// A failing call does nothing and returns its documented failure value
// (INVALID_HANDLE_VALUE, FALSE, null, INVALID_SET_FILE_POINTER, INVALID_FILE_SIZE or
// WAIT_FAILED), with the armed error as the last error; a registry write returns the armed
// error instead. CloseHandle never fails this way: a close that left the handle open would
// be a leak no real system produces.
#define PLATFORM_CALLS_FILE 0x1u
#define PLATFORM_CALLS_PIPE 0x2u
#define PLATFORM_CALLS_MUTEX_OPEN 0x4u
#define PLATFORM_CALLS_MUTEX_WAIT 0x8u
#define PLATFORM_CALLS_MUTEX (PLATFORM_CALLS_MUTEX_OPEN | PLATFORM_CALLS_MUTEX_WAIT)
#define PLATFORM_CALLS_THREAD_TOKEN 0x10u
#define PLATFORM_CALLS_ALLOCATION 0x20u
#define PLATFORM_CALLS_REGISTRY_WRITE 0x40u
// Makes the nth call from now (1 = the next) of the kinds in `kinds`, counted together,
// fail with `error`, and with `andEveryLater` every later one too. One failure is armed at
// a time: arming replaces the previous one, and nth = 0 or no kinds switches failures off.
// Only calls of this process count; of the file, pipe, mutex and thread token calls only
// those of the watched module (below).
void PlatformTestFailCalls(DWORD kinds, DWORD error, ULONGLONG nth, BOOL andEveryLater);
// Calls of the kinds in `kinds` since counting began, armed or not, successful or not.
// Counting begins at the process's first call of this function or of PlatformTestFailCalls
// (so compare two readings); before that, hooked calls are not counted.
ULONGLONG PlatformTestCallCount(DWORD kinds);
// Counts and fails only file, pipe, mutex and thread token calls made from the code of the
// module (executable or library) that holds `address`; null: calls from anywhere, the
// layer's own included. FALSE when `address` lies in no loaded module (then every caller
// counts).
BOOL PlatformTestWatchCallsFrom(const void* address);
// The last call made to fail since the failure was armed: its name ("OpenMutexW") and, for
// a call with a path argument, that path in UTF-8 (else empty). FALSE when none failed.
BOOL PlatformTestLastFailedCall(char* name, size_t nameCapacity, char* path, size_t pathCapacity);

// ---- Accounts ---------------------------------------------------------------------------
// A primary token (TOKEN_ALL_ACCESS) for a local account by name: its uid, primary gid and
// supplementary groups from the user database. FALSE with ERROR_NONE_MAPPED for an unknown
// name. The spooler impersonates a job's user with it.
BOOL PlatformTokenForUser(const char* userName, HANDLE* token);
// The same for a uid. A uid without an account is a token all the same: its name is the
// uid in decimal, its primary gid equals the uid and it has no supplementary groups.
BOOL PlatformTokenForUid(DWORD uid, HANDLE* token);

// ---- Text helpers for tools -----------------------------------------------------------------
// UTF-8 <-> UTF-16 for tools and tests; invalid input becomes U+FFFD.
// Returns the characters written without the terminator; the output is always terminated
// when capacity > 0.
size_t PlatformUtf8ToWide(const char* text, WCHAR* out, size_t capacity);
size_t PlatformWideToUtf8(const WCHAR* text, char* out, size_t capacity);

}  // extern "C"
