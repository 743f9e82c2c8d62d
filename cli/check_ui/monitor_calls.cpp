// The Linux trace: the halcyra executable defines the six calls itself and exports them, so
// the monitor library's calls reach these before the platform layer's own definitions;
// each passes the call to the platform layer's definition through the traced call.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "cli/check_ui/call_trace.h"
#include "cli/check_ui/traced_calls.h"

namespace hcy::cli {
namespace {

// The platform layer's own definition of `name`: the next one after this executable's.
template <typename Function>
Function Next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    fprintf(stderr, "halcyra: the platform layer has no %s\n", name);
    abort();
  }
  return reinterpret_cast<Function>(found);
}

}  // namespace

// The executable's exports are in place from the start.
void InterposeMonitorCalls() {}

}  // namespace hcy::cli

extern "C" {

BOOL WINAPI CreateProcessAsUserW(HANDLE token, LPCWSTR applicationName, LPWSTR commandLine,
                                 LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                                 BOOL inheritHandles, DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                 LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
  static const auto next = hcy::cli::Next<hcy::cli::CreateProcessAsUserWCall>("CreateProcessAsUserW");
  return hcy::cli::TracedCreateProcessAsUserW(next, token, applicationName, commandLine, processAttributes,
                                              threadAttributes, inheritHandles, creationFlags, environment,
                                              currentDirectory, startupInfo, processInformation);
}

HANDLE WINAPI OpenMutexW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name) {
  static const auto next = hcy::cli::Next<hcy::cli::OpenMutexWCall>("OpenMutexW");
  return hcy::cli::TracedOpenMutexW(next, desiredAccess, inheritHandle, name);
}

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  static const auto next = hcy::cli::Next<hcy::cli::WaitForSingleObjectCall>("WaitForSingleObject");
  return hcy::cli::TracedWaitForSingleObject(next, object, milliseconds);
}

HANDLE WINAPI CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                          DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  static const auto next = hcy::cli::Next<hcy::cli::CreateFileWCall>("CreateFileW");
  return hcy::cli::TracedCreateFileW(next, fileName, desiredAccess, shareMode, security, creationDisposition,
                                     flagsAndAttributes, templateFile);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) {
  static const auto next = hcy::cli::Next<hcy::cli::WriteFileCall>("WriteFile");
  return hcy::cli::TracedWriteFile(next, file, buffer, bytesToWrite, bytesWritten, overlapped);
}

BOOL WINAPI CloseHandle(HANDLE object) {
  static const auto next = hcy::cli::Next<hcy::cli::CloseHandleCall>("CloseHandle");
  static const auto write = hcy::cli::Next<hcy::cli::WriteFileCall>("WriteFile");
  return hcy::cli::TracedCloseHandle(next, write, object);
}

}  // extern "C"
