/*
 * Keeps one process-wide record, built on first use and cleared under its own lock; job lookups
 * take no lock and return a pointer into the job vector, which holds only until that vector grows
 * or is cleared.
 */
#include "tests/spooler/test_monitor_probe.h"

namespace hcy::test {

MonitorProbe& Probe() {
  static MonitorProbe probe;
  return probe;
}

void ResetProbe() {
  auto& probe = Probe();
  std::lock_guard<std::mutex> guard(probe.lock);
  probe.monitors.clear();
  probe.calls.clear();
  probe.jobs.clear();
  probe.portsInJob = 0;
  probe.mostPortsInJob = 0;
  probe.openHandles = 0;
  probe.enumHoldArmed = false;
  probe.enumHeld = false;
  probe.enumReleased = false;
  probe.unloadedWhileEnumHeld = false;
  probe.secondOpens = 0;
  probe.loads = 0;
  probe.unloads = 0;
}

ObservedJob* FindObservedJob(DWORD jobId) {
  for (auto& job : Probe().jobs) {
    if (job.jobId == jobId) return &job;
  }
  return nullptr;
}

}  // namespace hcy::test
