// Critical sections within a process; named mutexes and waits, shared between processes of
// the machine root.
#pragma once

#include "win_types.h"

extern "C" {

// ---- Critical sections ---------------------------------------------------------------
// Re-entrant for the owning thread. The storage is opaque and owned by the caller.
typedef struct _CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- Named mutexes and waits -----------------------------------------------------------
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u

// An existing name opens that mutex (no ownership taken, even with initialOwner) and sets
// ERROR_ALREADY_EXISTS; a new one sets the last error to 0. A null name makes an unnamed
// mutex of this process. Names may begin with "Global\" or "Local\".
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no handle to that name is open anywhere.
HANDLE WINAPI OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// ERROR_NOT_OWNER on a thread that does not own the mutex. Ownership is recursive.
BOOL WINAPI ReleaseMutex(HANDLE mutex);
// Mutexes: WAIT_OBJECT_0 when acquired, WAIT_ABANDONED when acquired from an owner thread
// or process that ended, WAIT_TIMEOUT, WAIT_FAILED (last error set). Processes: signalled
// when the process has ended. Time-outs follow the test clock when it is set.
DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);

}  // extern "C"
