// halcyra ports: lists the ports of the machine's monitors through the spooler's
// EnumPortsW, as a client of the spooler sees them; with --all the spooler's own local
// ports too.
#include <stdio.h>

#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "cli/help_text.h"
#include "cli/running_spooler.h"
#include "cli/spooler_client.h"
#include "cli/table.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {
namespace {

// EnumPortsW's sizing and fetching are repeated when the ports grow in between.
constexpr int kEnumAttempts = 4;

void PrintPortsUsage() {
  printf(
      "Usage: halcyra %sports [--level 1|2] [--all]\n"
      "\n"
      "Lists the ports of the installed monitors through the spooler, one per line.\n"
      "\n"
      "Options:\n"
      "  --level 1|2  1: port names (default); 2: a table with each port's monitor,\n"
      "               description and type\n"
      "  --all        every port of the spooler, its own local ports (LPT1:, COM1:,\n"
      "               FILE:) included\n"
      "%s"
      "  -h, --help   show this help\n",
      kRootUsage, RootOptionLine(15).c_str());
}

// The spooler's answer at `level`: the buffer and the number of records in it.
std::vector<BYTE> EnumeratePorts(DWORD level, DWORD* count) {
  std::vector<BYTE> buffer;
  for (int attempt = 0; attempt < kEnumAttempts; ++attempt) {
    DWORD needed = 0;
    DWORD returned = 0;
    if (EnumPortsW(nullptr, level, buffer.data(), static_cast<DWORD>(buffer.size()), &needed, &returned)) {
      *count = returned;
      return buffer;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) throw CommandError("cannot list the ports: " + Win32ErrorText(error));
    buffer.assign(needed, 0);
  }
  throw CommandError("cannot list the ports: they kept changing while being listed");
}

std::string Text(LPCWSTR text) { return text ? hcy::Narrow(text) : std::string(); }

std::string PortType(DWORD type) {
  static const std::pair<DWORD, const char*> kBits[] = {{PORT_TYPE_WRITE, "write"},
                                                        {PORT_TYPE_READ, "read"},
                                                        {PORT_TYPE_REDIRECTED, "redirected"},
                                                        {PORT_TYPE_NET_ATTACHED, "net-attached"}};
  std::string text;
  for (const auto& [bit, name] : kBits) {
    if (type & bit) text += (text.empty() ? "" : ",") + std::string(name);
  }
  return text.empty() ? "-" : text;
}

// Whether a port of `monitor` is listed without --all: every monitor's but the spooler's
// own local ports.
bool ListedByDefault(LPCWSTR monitor) { return !IsLocalPortMonitor(monitor); }

// Prints the ports at `level`: names at level 1, a table at level 2. Without `all` the
// spooler's local ports are left out, which takes the monitor names of level 2.
void PrintPorts(DWORD level, bool all) {
  DWORD count = 0;
  std::vector<BYTE> buffer = EnumeratePorts(all ? level : 2, &count);
  if (all && level == 1) {
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) printf("%s\n", Text(ports[i].pName).c_str());
    return;
  }
  const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  std::vector<std::vector<std::string>> rows = {{"PORT", "MONITOR", "DESCRIPTION", "TYPE"}};
  for (DWORD i = 0; i < count; ++i) {
    if (!all && !ListedByDefault(ports[i].pMonitorName)) continue;
    if (level == 1) {
      printf("%s\n", Text(ports[i].pPortName).c_str());
      continue;
    }
    rows.push_back({Text(ports[i].pPortName), Text(ports[i].pMonitorName), Text(ports[i].pDescription),
                    PortType(ports[i].fPortType)});
  }
  if (level == 2) PrintTable(rows);
}

}  // namespace

int RunPorts(Context& context, const std::vector<std::string>& args) {
  DWORD level = 1;
  bool all = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintPortsUsage();
      return 0;
    }
    std::string value;
    if (TakeValue(args, &i, "--root", "ports", &context.root)) continue;
    if (TakeValue(args, &i, "--level", "ports", &value)) {
      if (value != "1" && value != "2") throw UsageError("invalid level '" + value + "' (use 1 or 2)", "ports");
      level = value == "1" ? 1 : 2;
      continue;
    }
    if (args[i] == "--all") {
      all = true;
      continue;
    }
    throw UsageError("unexpected argument '" + args[i] + "'", "ports");
  }
  UseExistingMachineRoot(context);
  RunningSpooler spooler;
  // Without the monitor there are none of its ports to list; --all still lists the rest.
  if (!all) RequireHalcyraMonitor();
  bool unloaded = ReportUnloadedMonitors();
  PrintPorts(level, all);
  if (!HalcyraMonitorRegistered()) {
    fprintf(stderr, "halcyra: %s\n", MonitorNotRegisteredText().c_str());
    if (kMissingMonitorFailsFullListing) return 1;
  }
  return unloaded ? 1 : 0;
}

}  // namespace hcy::cli
