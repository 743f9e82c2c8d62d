// The commands' spooler on Windows: the system's own, a service that runs on its own, and
// the machine itself in place of a machine root; or, for a halcyra.exe in a host folder,
// the project's spooler host, which the commands start and stop as on Linux.

#include <vector>

#include "cli/error_text.h"
#include "cli/monitor_errors.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "cli/spooler_host_win.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

void UseExistingMachineRoot(const Context& context) {
  if (context.root) {
    throw UsageError(
        "--root names a machine root of the Linux spooler host; on Windows halcyra works on the system's "
        "spooler and takes no --root");
  }
}

// The system's spooler is started and stopped by the service control manager, not by
// the commands; the project's host runs inside the command.
RunningSpooler::RunningSpooler() {
  const SpoolerHostCalls* host = ProjectSpoolerHost();
  if (host && !host->start()) {
    DWORD error = GetLastError();
    throw CommandError("cannot start the spooler host in " + hcy::Narrow(SpoolerHostFolderPath()) + ": " +
                       Win32ErrorText(error));
  }
}

RunningSpooler::~RunningSpooler() {
  const SpoolerHostCalls* host = ProjectSpoolerHost();
  if (host && !abandoned_) host->stop();
}

// The system's spooler tells its clients nothing of a monitor it could not load: such a
// monitor is simply not listed. The project's host keeps each one's error.
bool ReportUnloadedMonitors() {
  const SpoolerHostCalls* host = ProjectSpoolerHost();
  return host && ReportMonitorErrors({host->monitorCount, host->monitorError, host->getMonitor});
}

bool HalcyraMonitorRegistered() {
  std::vector<BYTE> buffer;
  DWORD count = 0;
  bool listed =
      FetchRecords([](LPBYTE records, DWORD size, LPDWORD needed,
                      LPDWORD returned) { return EnumMonitorsW(nullptr, 1, records, size, needed, returned); },
                   &buffer, &count);
  if (!listed) return false;
  const auto* monitors = reinterpret_cast<const MONITOR_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (monitors[i].pName && hcy::WideView(monitors[i].pName) == kHalcyraMonitorName) return true;
  }
  return false;
}

std::string MonitorNotRegisteredText() {
  if (ProjectSpoolerHost()) {
    return "the Halcyra monitor is not installed in the spooler host in " + hcy::Narrow(SpoolerHostFolderPath()) +
           " (it lists no \"" + hcy::Narrow(kHalcyraMonitorName) + "\"); run 'halcyra install' there";
  }
  return "the Halcyra monitor is not installed in the system's spooler (it lists no \"" +
         hcy::Narrow(kHalcyraMonitorName) + "\"); run 'halcyra install' as an administrator";
}

void RequireHalcyraMonitor() {
  if (!HalcyraMonitorRegistered()) throw CommandError(MonitorNotRegisteredText());
}

}  // namespace hcy::cli
