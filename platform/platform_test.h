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
// Makes the nth GlobalAlloc from now (1 = the next) fail with ERROR_NOT_ENOUGH_MEMORY, and
// with `andEveryLater` every later one too. n = 0 switches failures off.
void PlatformTestFailAllocation(ULONGLONG n, BOOL andEveryLater);
// GlobalAlloc calls since the process started (successful or not).
ULONGLONG PlatformTestAllocationCount(void);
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
// Makes the nth RegSetValueExW or RegDeleteValueW call from now (1 = the next; both count,
// in this process, whoever calls them: the spooler's registry callbacks too) fail with
// `code`, and with `andEveryLater` every later one too; nothing is written then. n = 0
// switches failures off.
void PlatformTestFailRegistryWrites(LONG code, ULONGLONG nth, BOOL andEveryLater);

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
