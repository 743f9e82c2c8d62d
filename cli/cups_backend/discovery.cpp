/*
 * Prints the monitor's ports on standard output as device lines for CUPS. Control runs from the
 * configured root through the check for the root user to a running spooler, whose ports are then
 * listed. Whatever goes wrong on the way ends as a message line and a zero exit status.
 */
#include "cli/cups_backend/discovery.h"

#include <stdio.h>
#include <unistd.h>

#include <exception>
#include <string_view>

#include "cli/cups_backend/backend_config.h"
#include "cli/cups_backend/backend_error.h"
#include "cli/cups_backend/device_uri.h"
#include "cli/cups_backend/trusted_root.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "platform/platform_cxx.h"

namespace hcy::cups {

std::vector<std::string> HalcyraPorts() {
  std::vector<BYTE> buffer;
  DWORD count = 0;
  if (!cli::FetchRecords([](LPBYTE records, DWORD size, LPDWORD needed,
                            LPDWORD returned) { return EnumPortsW(nullptr, 2, records, size, needed, returned); },
                         &buffer, &count)) {
    throw BackendError(kExitStop, "cannot list the spooler's ports: " + cli::Win32ErrorText(GetLastError()));
  }
  std::vector<std::string> ports;
  // The names in these records point into `buffer`, so it must stay alive until each one has been
  // converted.
  const auto* records = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].pMonitorName && std::u16string_view(records[i].pMonitorName) == cli::kHalcyraMonitorName &&
        records[i].pPortName) {
      ports.push_back(hcy::Narrow(records[i].pPortName));
    }
  }
  return ports;
}

int RunDiscovery() {
  try {
    ConfiguredRoot config = ReadConfiguredRoot();
    // A root that is not configured is reported at debug level only, unlike the later failures,
    // which are errors.
    if (!config.root) {
      DebugLine("no Halcyra machine root configured in " + config.file + " (" + config.problem +
                "): no devices to list; 'halcyra setup --cups' writes it");
      return kExitOk;
    }
    if (geteuid() != 0) {
      ErrorLine(NotRootText());
      return kExitOk;
    }
    UseTrustedRoot(*config.root);
    cli::RunningSpooler spooler;
    if (!cli::HalcyraMonitorRegistered()) {
      ErrorLine(cli::MonitorNotRegisteredText());
      return kExitOk;
    }
    // The whole port list is fetched before the first line is written, so a failed enumeration
    // prints no device at all.
    for (const std::string& port : HalcyraPorts()) {
      std::string uri = PortUri(port);
      if (uri.empty()) {
        DebugLine("the port \"" + port + "\" has a name too long for a device URI");
        continue;
      }
      // For the port HALCYRA1: this gives: direct halcyra:/HALCYRA1: "Halcyra" "Halcyra port
      // HALCYRA1:".
      std::string line = "direct " + uri + " \"Halcyra\" \"Halcyra port " + port + "\"\n";
      fwrite(line.data(), 1, line.size(), stdout);
    }
    fflush(stdout);
  } catch (const std::exception& error) {
    // The exit code carried by a BackendError is dropped here; only its message is used.
    ErrorLine(error.what());
  }
  return kExitOk;
}

}  // namespace hcy::cups
