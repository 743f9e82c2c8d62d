// The job engine: a worker thread per port that runs the port's jobs one after another
// through the monitor that lists the port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/jobs.h"

namespace hcy::spooler {

// A held monitor as the engine calls it.
struct EngineMonitor {
  const MONITOR2* table = nullptr;
  HANDLE handle = nullptr;
};

// Starts taking jobs for `monitors`, which stay loaded until EngineStop has returned.
void EngineStart(std::vector<EngineMonitor> monitors);
// Whether jobs are taken.
bool EngineAccepting();
// Queues the job on its port's worker, starting the worker with the port's first job.
// Returns a Win32 error code (ERROR_SERVICE_NOT_ACTIVE when the engine is stopped).
DWORD EngineQueue(const std::shared_ptr<Job>& job);
// Stops taking jobs, ends the queued ones unrun (ERROR_CANCELLED) and waits up to `waitMs`
// of real time for the running ones. True when every worker has ended; otherwise the
// workers still running are let go and finish on their own.
bool EngineStop(DWORD waitMs);

// The monitor that lists `port` (without regard to case). The answer is cached; a port
// missing from the cache makes every monitor list its ports again. False when none lists it.
bool FindPortOwner(const hcy::WideString& port, EngineMonitor* owner);
// Drops the cache and sets the monitors asked from now on; returns once no listing that
// asks the monitors of before is still going on, so a monitor left out may then be unloaded.
void ResetPortOwners(std::vector<EngineMonitor> monitors);

// Drives one job through its port on the calling thread, and ends it.
void RunJob(const std::shared_ptr<Job>& job);
// Ends a job the engine stopped before it ran (ERROR_CANCELLED).
void EndUnrunJob(const std::shared_ptr<Job>& job);

}  // namespace hcy::spooler
