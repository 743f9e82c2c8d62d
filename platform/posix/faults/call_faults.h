// Injected failures of the layer's calls (PlatformTestFailCalls): one countdown for every
// kind of call. Each hooked entry point asks first; when the answer is yes the call does
// nothing and returns its documented failure value at once.
#pragma once

#include "platform/platform_test.h"
#include "platform/posix/core/handle_table.h"

namespace hcy {

// Counts this call of `kind` (one PLATFORM_CALLS_ bit), made from the code at `caller`, and
// tells whether it must fail; `error` then holds the armed error. `path` is the call's path
// argument, kept for PlatformTestLastFailedCall.
bool InjectedFailure(DWORD kind, const char* name, const void* caller, LPCWSTR path, DWORD& error);

// For calls that report a failure through the last error: true when the call must fail, the
// last error already set to the armed error.
inline bool CallFails(DWORD kind, const char* name, const void* caller, LPCWSTR path = nullptr) {
  DWORD error = ERROR_SUCCESS;
  if (!InjectedFailure(kind, name, caller, path, error)) return false;
  SetLastError(error);
  return true;
}

// For calls that return their error: the armed error when the call must fail, else
// ERROR_SUCCESS. The last error is left alone.
inline LONG CallFailure(DWORD kind, const char* name, const void* caller) {
  DWORD error = ERROR_SUCCESS;
  return InjectedFailure(kind, name, caller, nullptr, error) ? static_cast<LONG>(error) : ERROR_SUCCESS;
}

// PLATFORM_CALLS_PIPE for a path in the local pipe namespace (\\.\pipe\...), else
// PLATFORM_CALLS_FILE.
DWORD PathCallKind(LPCWSTR path);

// The kind of a ReadFile or WriteFile on `stream`: on a pipe end a pipe call, else a file call.
inline DWORD StreamCallKind(const HandleObject& stream) {
  return stream.kind == HandleKind::Pipe ? PLATFORM_CALLS_PIPE : PLATFORM_CALLS_FILE;
}

}  // namespace hcy

// The address the current entry point returns to: it tells which module made the call.
// Used in the entry point itself, never in a helper it calls.
#define HCY_CALLER __builtin_return_address(0)
