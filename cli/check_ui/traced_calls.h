// The six traced platform calls, each written once over the call it passes on (`next`):
// the Linux trace passes the platform layer's own definition, the Windows trace the
// function the monitor module's import table held. Each returns what `next` returned, the
// last error included, and on a thread that traces into a sink notes the call there.
#pragma once

#include "platform/platform.h"

namespace hcy::cli {

using CreateProcessAsUserWCall = BOOL(WINAPI*)(HANDLE, LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                               BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
using OpenMutexWCall = HANDLE(WINAPI*)(DWORD, BOOL, LPCWSTR);
using WaitForSingleObjectCall = DWORD(WINAPI*)(HANDLE, DWORD);
using CreateFileWCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleCall = BOOL(WINAPI*)(HANDLE);

BOOL TracedCreateProcessAsUserW(CreateProcessAsUserWCall next, HANDLE token, LPCWSTR applicationName,
                                LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                                LPPROCESS_INFORMATION processInformation);
HANDLE TracedOpenMutexW(OpenMutexWCall next, DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
DWORD TracedWaitForSingleObject(WaitForSingleObjectCall next, HANDLE object, DWORD milliseconds);
HANDLE TracedCreateFileW(CreateFileWCall next, LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES security, DWORD creationDisposition, DWORD flagsAndAttributes,
                         HANDLE templateFile);
BOOL TracedWriteFile(WriteFileCall next, HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                     LPOVERLAPPED overlapped);
// `write` is the untraced WriteFile, for the zero-byte probes around the drain.
BOOL TracedCloseHandle(CloseHandleCall next, WriteFileCall write, HANDLE object);

}  // namespace hcy::cli
