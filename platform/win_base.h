// Win32 base services: last error, global heap blocks, critical sections, modules and
// their string resources, wide-string helpers, time and Sleep.
#pragma once

#include "win_types.h"

extern "C" {

// ---- Thread's last error -------------------------------------------------------------
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);

// ---- Handles ----------------------------------------------------------------------------
// Closes a handle of any kind the layer hands out (files, pipes, mutexes, tokens,
// processes, modules are closed by their own calls where Win32 says so).
BOOL WINAPI CloseHandle(HANDLE handle);

// ---- Global heap --------------------------------------------------------------------------
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
// GMEM_FIXED blocks only: the result is the block's address. Failure: null with
// ERROR_NOT_ENOUGH_MEMORY. GMEM_MOVEABLE is refused with ERROR_INVALID_PARAMETER.
HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success; the block itself back, with ERROR_INVALID_HANDLE, when it is no block
// of this heap.
HGLOBAL WINAPI GlobalFree(HGLOBAL block);
SIZE_T WINAPI GlobalSize(HGLOBAL block);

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

// ---- Modules -------------------------------------------------------------------------
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

typedef INT_PTR(WINAPI* FARPROC)(void);

// Loads a library by Windows path (mapped into the machine root) or by bare file name
// (searched in the system folder). The same file loaded twice gives the same handle.
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
BOOL WINAPI FreeLibrary(HMODULE module);
BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// Copies string resource `id` of `module` into `buffer` (cut to bufferMax - 1 characters and
// terminated) and returns the characters copied. With bufferMax 0, stores a read-only
// pointer to the resource text in *buffer and returns its length. A null module is the
// main program. Missing: 0 with ERROR_RESOURCE_NAME_NOT_FOUND (the buffer untouched); no
// such module: 0 with ERROR_RESOURCE_DATA_NOT_FOUND; null buffer: ERROR_INVALID_PARAMETER.
int WINAPI LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax);

// ---- Wide strings ----------------------------------------------------------------------
int WINAPI lstrlenW(LPCWSTR text);
// Case-insensitive comparison of two wide strings: negative, 0 or positive.
int WINAPI lstrcmpiW(LPCWSTR left, LPCWSTR right);
int WINAPI lstrcmpW(LPCWSTR left, LPCWSTR right);
int _wcsicmp(const WCHAR* left, const WCHAR* right);

// ---- Time ----------------------------------------------------------------------------
// All follow the test clock when a test has set one (see platform_test.h).
void WINAPI Sleep(DWORD milliseconds);
DWORD WINAPI GetTickCount(void);
ULONGLONG WINAPI GetTickCount64(void);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME time);
void WINAPI GetSystemTime(LPSYSTEMTIME time);
void WINAPI GetLocalTime(LPSYSTEMTIME time);
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---- Process -------------------------------------------------------------------------
DWORD WINAPI GetCurrentProcessId(void);
DWORD WINAPI GetCurrentThreadId(void);

}  // extern "C"
