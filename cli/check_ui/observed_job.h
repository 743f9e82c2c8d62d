// One check job: spooled through the spooler hosted in this process, run by its port's
// worker into the monitor, with the monitor's platform calls on that worker traced.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/check_ui/call_trace.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::cli {

struct CheckJobPlan {
  hcy::WideString printer;
  hcy::WideString document;
  std::vector<BYTE> data;
  DWORD pages = 0;
  DWORD bufferBytes = 0;       // bytes per WritePort
  DWORD deleteAfterWrite = 0;  // JOB_CONTROL_DELETE after this many WritePort calls; 0: never
  hcy::WideString user;        // the job's account; empty: this process's
};

struct ObservedJob {
  DWORD jobId = 0;
  bool timedOut = false;      // not ended by the deadline: cancelled, and given up on
  bool deleteSent = false;    // the delete went to the spooler
  DWORD deleteError = 0;      // why SetJobW refused it
  SpoolerJobResult result{};  // the spooler's record of the run
  std::vector<TracedCall> calls;
};

// Runs the job and waits for its end, up to `timeout`. A job that has not ended by then is
// cancelled and left to run on inside the monitor; its later calls are not traced.
// CommandError when the job cannot be spooled.
ObservedJob ObserveJob(const CheckJobPlan& plan, std::chrono::seconds timeout);

}  // namespace hcy::cli
