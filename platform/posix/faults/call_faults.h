// Injected failures of the file, pipe and mutex calls (PlatformTestFailCalls). Each hooked
// entry point asks `CallFails` first; when it answers true the call returns its documented
// failure value at once, the last error already set to the armed error.
#pragma once

#include <atomic>

#include "platform/platform_test.h"
#include "platform/posix/core/handle_table.h"

namespace hcy {

extern std::atomic<bool> g_callFaultsArmed;

// Counts the call and decides it; only reached while a failure is armed.
bool CallFailsArmed(DWORD kind, const char* name, LPCWSTR path, const void* caller);

// Whether this call of `kind` (one PLATFORM_CALLS_ bit), made from the code at `caller`,
// must fail. `path` is the call's path argument, kept for PlatformTestLastFailedCall. One
// relaxed atomic load while nothing is armed.
inline bool CallFails(DWORD kind, const char* name, const void* caller, LPCWSTR path = nullptr) {
  return g_callFaultsArmed.load(std::memory_order_relaxed) && CallFailsArmed(kind, name, path, caller);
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
