// What the commands that drive the spooler share: the machine root they work on and the
// spooler running inside this process for the command's duration.
#pragma once

#include <string>

#include "cli/options.h"
#include "platform/platform.h"

namespace hcy::cli {

// The name under which setup registers the monitor, and the configuration channel's object
// name for it.
inline constexpr WCHAR kHalcyraMonitorName[] = HCY_TEXT("Halcyra Monitor");
inline constexpr WCHAR kHalcyraMonitorObject[] = HCY_TEXT(",XcvMonitor Halcyra Monitor");

// Switches to the resolved machine root, which must exist: these commands never create one
// (CommandError advising 'halcyra setup' otherwise).
void UseExistingMachineRoot(const Context& context);

// Keeps the spooler running for the command's duration: started by the constructor
// (CommandError when it cannot run), stopped by the destructor.
class RunningSpooler {
 public:
  RunningSpooler();
  ~RunningSpooler();
  RunningSpooler(const RunningSpooler&) = delete;
  RunningSpooler& operator=(const RunningSpooler&) = delete;

  // Leaves the spooler running when the command ends. Stopping waits up to 30 seconds for
  // a job still inside a monitor; a command that gave up on such a job ends at once
  // instead, and the job ends with the process.
  void Abandon() { abandoned_ = true; }

 private:
  bool abandoned_ = false;
};

// Reports on standard error every monitor the spooler could not load; true when there was
// one.
bool ReportUnloadedMonitors();

// Whether the running spooler found "Halcyra Monitor" registered (loaded or not).
bool HalcyraMonitorRegistered();
// The message for a machine root whose registry does not register the monitor (a missing
// or cut registry file): it names the root and 'halcyra setup'.
std::string MonitorNotRegisteredText();
// CommandError with that message unless the monitor is registered.
void RequireHalcyraMonitor();

// Whether a listing of every port ('ports --all') fails when the monitor is missing: on
// Linux that is a machine root whose registry was cut; on Windows, a system the monitor is
// not installed in, where the spooler's other ports are all there is to list.
#if defined(_WIN32)
inline constexpr bool kMissingMonitorFailsFullListing = false;
#else
inline constexpr bool kMissingMonitorFailsFullListing = true;
#endif

}  // namespace hcy::cli
