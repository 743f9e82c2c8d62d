/*
 * Runs the spooler inside the command's process. A command first selects its root with
 * UseExistingMachineRoot, then holds a RunningSpooler while it works; the monitor queries read
 * that running spooler's list.
 */
#include "cli/running_spooler.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/error_text.h"
#include "cli/monitor_errors.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::cli {

void UseExistingMachineRoot(const Context& context) {
  std::string root = ResolveRoot(context);
  std::error_code error;
  // With an error code the check returns false instead of throwing, so a path that cannot be
  // examined gets the same advice as a missing one.
  if (!std::filesystem::is_directory(root, error)) {
    throw CommandError("machine root " + root + " does not exist; run 'halcyra setup' first");
  }
  UseMachineRoot(root);
}

RunningSpooler::RunningSpooler() {
  if (!SpoolerStart()) {
    // Read first, since later calls may replace the last error. A throwing constructor runs no
    // destructor, so SpoolerStop is not called after a failed start.
    DWORD error = GetLastError();
    std::string detail = PlatformRegistryLastError();
    throw CommandError("cannot start the spooler: " + Win32ErrorText(error) + (detail.empty() ? "" : ": " + detail));
  }
}

RunningSpooler::~RunningSpooler() {
  if (!abandoned_) SpoolerStop();
}

bool ReportUnloadedMonitors() {
  return ReportMonitorErrors({SpoolerMonitorCount, SpoolerMonitorError, SpoolerGetMonitor});
}

bool HalcyraMonitorRegistered() {
  for (DWORD i = 0; i < SpoolerMonitorCount(); ++i) {
    LPCWSTR name = nullptr;
    if (SpoolerGetMonitor(i, &name, nullptr, nullptr) && name && hcy::WideView(name) == kHalcyraMonitorName) {
      return true;
    }
  }
  return false;
}

std::string MonitorNotRegisteredText() {
  const char* root = PlatformMachineRoot();
  // Building a std::string from a null pointer is undefined, hence the empty text.
  return "the Halcyra monitor is not registered in machine root " + std::string(root ? root : "") +
         " (its registry has no \"" + hcy::Narrow(kHalcyraMonitorName) + "\"); run 'halcyra setup'";
}

void RequireHalcyraMonitor() {
  if (!HalcyraMonitorRegistered()) throw CommandError(MonitorNotRegisteredText());
}

}  // namespace hcy::cli
