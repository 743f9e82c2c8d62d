// What the discard UI recorded of one job: the CLOCK_MONOTONIC instants of its steps
// ("main", "mutexes", "pipe", "ready", "connected", "first-read", "end") and the bytes it
// read.
#pragma once

#include <map>
#include <string>

#include "platform/platform.h"

namespace hcy::bench {

struct UiTrace {
  std::map<std::string, long long> steps;
  unsigned long long bytes = 0;

  // The step's instant, or 0 when the program did not reach it.
  long long At(const std::string& step) const;
};

// Waits up to `timeoutMs` (real time) for the trace of job `jobId` and reads it. False
// when none came.
bool WaitForUiTrace(const std::string& folder, DWORD jobId, unsigned timeoutMs, UiTrace* trace);

}  // namespace hcy::bench
