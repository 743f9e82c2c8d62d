// Loops that make the 1st, 2nd, ... call of one kind fail in turn until an operation runs
// through without reaching the armed failure. `run` executes with the failure armed; `check`
// runs after it is switched off, so its own calls cannot be hit.
#pragma once

#include <functional>

#include "platform/platform.h"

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

}  // namespace hcy::test
