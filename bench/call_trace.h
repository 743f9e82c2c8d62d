// A trace of the platform calls a thread makes while it is switched on: halcyra_bench
// defines OpenMutexW, WaitForSingleObject, CreateFileW and CreateProcessAsUserW itself and
// exports them, so the monitor's calls reach these first; each passes the call on to the
// platform layer unchanged and, on a thread whose trace is on, notes when it was made,
// when it returned and what it returned. The start-latency figure splits a job start into
// the monitor's own steps with it.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy::bench {

struct TracedCall {
  const char* call = "";  // "OpenMutexW", "WaitForSingleObject", "CreateFileW" (pipes only),
                          // "CreateProcessAsUserW"
  long long calledNs = 0;  // CLOCK_MONOTONIC
  long long returnedNs = 0;
  bool succeeded = false;  // a handle, TRUE, or WAIT_OBJECT_0 / WAIT_ABANDONED
  DWORD timeoutMs = 0;     // WaitForSingleObject's time-out
  DWORD result = 0;        // WaitForSingleObject's result
};

// Notes the calling thread's calls into `calls` until CallTraceStop.
void CallTraceStart(std::vector<TracedCall>* calls);
void CallTraceStop();

}  // namespace hcy::bench
