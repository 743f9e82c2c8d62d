// halcyra ports: lists the ports of the machine's monitors through the spooler's
// EnumPortsW, as a client of the spooler sees them.
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace halcyra {
namespace {

// EnumPortsW's sizing and fetching are repeated when the ports grow in between.
constexpr int kEnumAttempts = 4;

void PrintPortsUsage() {
  printf(
      "Usage: halcyra [--root DIR] ports [--level 1|2]\n"
      "\n"
      "Lists the ports of the installed monitors through the spooler, one per line.\n"
      "\n"
      "Options:\n"
      "  --level 1|2  1: port names (default); 2: a table with each port's monitor,\n"
      "               description and type\n"
      "  --root DIR   the machine root (see 'halcyra --help')\n"
      "  -h, --help   show this help\n");
}

// Keeps the spooler running for the command's duration.
class RunningSpooler {
 public:
  RunningSpooler() {
    if (!SpoolerStart()) {
      DWORD error = GetLastError();
      std::string detail = PlatformRegistryLastError();
      throw CommandError("cannot start the spooler: " + Win32ErrorText(error) + (detail.empty() ? "" : ": " + detail));
    }
  }
  ~RunningSpooler() { SpoolerStop(); }
  RunningSpooler(const RunningSpooler&) = delete;
  RunningSpooler& operator=(const RunningSpooler&) = delete;
};

// Reports every monitor the spooler could not load; true when there was one.
bool ReportUnloadedMonitors() {
  bool any = false;
  for (DWORD i = 0; i < SpoolerMonitorCount(); ++i) {
    DWORD error = SpoolerMonitorError(i);
    if (error == ERROR_SUCCESS) continue;
    LPCWSTR name = nullptr;
    SpoolerGetMonitor(i, &name, nullptr, nullptr);
    fprintf(stderr, "halcyra: monitor \"%s\" could not be loaded: %s\n", hcy::Narrow(name).c_str(),
            Win32ErrorText(error).c_str());
    any = true;
  }
  return any;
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

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    printf("%s\n", line.c_str());
  }
}

void PrintPorts(DWORD level, const std::vector<BYTE>& buffer, DWORD count) {
  if (level == 1) {
    const auto* ports = reinterpret_cast<const PORT_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) printf("%s\n", Text(ports[i].pName).c_str());
    return;
  }
  const auto* ports = reinterpret_cast<const PORT_INFO_2W*>(buffer.data());
  std::vector<std::vector<std::string>> rows = {{"PORT", "MONITOR", "DESCRIPTION", "TYPE"}};
  for (DWORD i = 0; i < count; ++i) {
    rows.push_back({Text(ports[i].pPortName), Text(ports[i].pMonitorName), Text(ports[i].pDescription),
                    PortType(ports[i].fPortType)});
  }
  PrintTable(rows);
}

}  // namespace

int RunPorts(Context& context, const std::vector<std::string>& args) {
  DWORD level = 1;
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
    throw UsageError("unexpected argument '" + args[i] + "'", "ports");
  }
  std::string root = ResolveRoot(context);
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    throw CommandError("machine root " + root + " does not exist; run 'halcyra setup' first");
  }
  UseMachineRoot(root);

  RunningSpooler spooler;
  bool unloaded = ReportUnloadedMonitors();
  DWORD count = 0;
  std::vector<BYTE> buffer = EnumeratePorts(level, &count);
  PrintPorts(level, buffer, count);
  return unloaded ? 1 : 0;
}

}  // namespace halcyra
