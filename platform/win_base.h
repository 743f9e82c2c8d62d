// Win32 base services: last error, closing handles, modules and their string resources,
// time and Sleep, and the system folder.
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

// ---- System folder ---------------------------------------------------------------------
// "C:\Windows\System32". Returns its length without the terminator, or, when `size`
// characters do not hold it, the size it needs with the terminator (nothing written).
UINT WINAPI GetSystemDirectoryW(LPWSTR buffer, UINT size);

}  // extern "C"
