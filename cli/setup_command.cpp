// halcyra setup: creates the machine root and installs the monitor in its spooler: the
// library in the system folder, the monitor's registry entry, and a first port. Running it
// again changes only what is missing or out of date.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/error_text.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace halcyra {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kMonitorName[] = u"Halcyra Monitor";
constexpr char16_t kDriverName[] = u"halcyramon.dll";
constexpr char kLibraryFile[] = "halcyramon.so";
constexpr char16_t kDefaultPort[] = u"HALCYRA1:";

void PrintSetupUsage() {
  printf(
      "Usage: halcyra [--root DIR] setup\n"
      "\n"
      "Creates the machine root and installs the Halcyra monitor in its spooler: copies the\n"
      "monitor library to C:\\Windows\\System32\\halcyramon.dll, registers the monitor\n"
      "\"Halcyra Monitor\" and gives it the port HALCYRA1: when it has no ports yet.\n"
      "Running it again repairs what is missing and leaves the rest as it is.\n"
      "\n"
      "Options:\n"
      "  --root DIR   the machine root (see 'halcyra --help')\n"
      "  -h, --help   show this help\n");
}

// The monitor library shipped with this command: beside the executable in a build, in
// ../lib/halcyra/ when installed.
fs::path FindMonitorLibrary() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw CommandError("cannot find the halcyra executable: " + error.message());
  const fs::path candidates[] = {self.parent_path() / kLibraryFile,
                                 self.parent_path() / ".." / "lib" / "halcyra" / kLibraryFile};
  for (const auto& candidate : candidates) {
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  throw CommandError(std::string("monitor library ") + kLibraryFile + " not found (looked in " +
                     candidates[0].parent_path().string() + " and " +
                     candidates[1].parent_path().lexically_normal().string() + ")");
}

bool SameContent(const fs::path& left, const fs::path& right) {
  std::ifstream a(left, std::ios::binary);
  std::ifstream b(right, std::ios::binary);
  if (!a || !b) return false;
  return std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
}

// Places the library in the system folder. The copy goes to a temporary file that is
// renamed over the old one, so a process loading the monitor meanwhile sees the old or
// the new library, never half of one.
void InstallLibrary(const fs::path& source, const fs::path& target) {
  if (SameContent(source, target)) {
    printf("Monitor library up to date: %s\n", target.c_str());
    return;
  }
  fs::path temporary = target;
  temporary += ".tmp." + std::to_string(getpid());
  std::error_code error;
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw CommandError("cannot install the monitor library at " + target.string() + ": " + error.message());
  }
  printf("Installed monitor library: %s\n", target.c_str());
}

void RegisterMonitor() {
  if (LONG result = SpoolerInstallMonitor(kMonitorName, kDriverName)) {
    throw CommandError("cannot register the monitor \"Halcyra Monitor\": " +
                       Win32ErrorText(static_cast<DWORD>(result)));
  }
  printf("Registered monitor \"Halcyra Monitor\" (driver %s)\n", hcy::Narrow(kDriverName).c_str());
}

// Creates the monitor's "Ports" key and, while it holds no port, the default port.
void EnsureDefaultPort() {
  std::u16string path = std::u16string(SPOOLER_MONITORS_KEY) + u"\\" + kMonitorName + u"\\Ports";
  HKEY ports = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &ports, nullptr);
  if (result != ERROR_SUCCESS) {
    throw CommandError("cannot create the monitor's Ports key: " + Win32ErrorText(static_cast<DWORD>(result)));
  }
  DWORD values = 0;
  result = RegQueryInfoKeyW(ports, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                            nullptr, nullptr, nullptr);
  if (result == ERROR_SUCCESS && values == 0) {
    const WCHAR empty[] = u"";
    result = RegSetValueExW(ports, kDefaultPort, 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
    if (result == ERROR_SUCCESS) printf("Added port %s\n", hcy::Narrow(kDefaultPort).c_str());
  } else if (result == ERROR_SUCCESS) {
    printf("Ports already configured: %u\n", values);
  }
  RegCloseKey(ports);
  if (result != ERROR_SUCCESS) {
    throw CommandError("cannot set up the monitor's ports: " + Win32ErrorText(static_cast<DWORD>(result)));
  }
}

}  // namespace

int RunSetup(Context& context, const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintSetupUsage();
      return 0;
    }
    if (TakeValue(args, &i, "--root", "setup", &context.root)) continue;
    throw UsageError("unexpected argument '" + args[i] + "'", "setup");
  }
  fs::path library = FindMonitorLibrary();
  std::string root = ResolveRoot(context);
  UseMachineRoot(root);
  printf("Machine root: %s\n", PlatformMachineRoot());
  InstallLibrary(library, fs::path(PlatformMachineRoot()) / "drive_c/Windows/System32" / hcy::Narrow(kDriverName));
  RegisterMonitor();
  EnsureDefaultPort();
  return 0;
}

}  // namespace halcyra
