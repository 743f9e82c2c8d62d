// Loops that make the 1st, 2nd, ... call of one kind fail in turn until an operation runs
// through without reaching the armed failure. `run` executes with the failure armed; `check`
// runs after it is switched off, so its own calls cannot be hit.
#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/platform_test.h"

namespace hcy::test {

// Upper bound on the runs of one loop; a loop that reaches it fails the test (an operation
// that keeps allocating, for instance in a retry loop).
inline constexpr ULONGLONG kMaxFaultRuns = 400;

using FaultRun = std::function<void(ULONGLONG nth)>;
// `reached`: the run met the armed failure. The last run of every loop has it false.
using FaultCheck = std::function<void(ULONGLONG nth, bool reached)>;

// GlobalAlloc fails at the nth call from the start of `run` (and every later one with
// `andEveryLater`). Returns the number of runs made.
ULONGLONG ForEachAllocationFailure(BOOL andEveryLater, const FaultRun& run, const FaultCheck& check);

// Registry callback `callback` of the spooler fails with `error` at its nth call.
ULONGLONG ForEachCallbackFailure(const char* callback, LONG error, const FaultRun& run, const FaultCheck& check);

// RegSetValueExW / RegDeleteValueW fail with `error` at the nth call. Whether `run` reached
// the nth write is found by probing a scratch value afterwards: the armed failure hits one
// of the probes exactly when `run` made fewer than n writes.
ULONGLONG ForEachRegistryWriteFailure(LONG error, const FaultRun& run, const FaultCheck& check);

// File, pipe or mutex calls (PLATFORM_CALLS_ bits in `kinds`) of the module watched with
// PlatformTestWatchCallsFrom fail with `error` at the nth call (and every later one with
// `andEveryLater`). An operation whose number of calls varies from run to run (it polls)
// passes `attempts` > 1: the loop ends only after that many runs in a row missed the nth
// call; every run is checked.
ULONGLONG ForEachCallFailure(DWORD kinds, DWORD error, BOOL andEveryLater, const FaultRun& run,
                             const FaultCheck& check, ULONGLONG attempts = 1);

// The last call an armed failure hit: its name and path argument (UTF-8, empty for calls
// without a path); `failed` is false when none was hit.
struct FailedCall {
  bool failed = false;
  std::string name;
  std::string path;
};
FailedCall LastFailedCall();

// While it lives, only calls made from the module that holds `address` count and fail;
// afterwards every caller counts again and no failure is armed.
class WatchedCalls {
 public:
  explicit WatchedCalls(const void* address);
  ~WatchedCalls();
  WatchedCalls(const WatchedCalls&) = delete;
  WatchedCalls& operator=(const WatchedCalls&) = delete;
};

// The kinds of call, each with a realistic error for it, that the suites make fail.
struct CallKindCase {
  DWORD kind;
  DWORD error;
  const char* name;
};
inline constexpr CallKindCase kCallKindCases[] = {
    {PLATFORM_CALLS_FILE, ERROR_SHARING_VIOLATION, "file"},
    {PLATFORM_CALLS_PIPE, ERROR_PIPE_BUSY, "pipe"},
    {PLATFORM_CALLS_MUTEX, ERROR_ACCESS_DENIED, "mutex"},
};

}  // namespace hcy::test
