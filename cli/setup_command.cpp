// halcyra setup: creates the machine root and installs the monitor in its spooler: the
// library in the system folder, the monitor's registry entry, a first port, the UI program
// in the install folder with its registry entry, and a printer on the first port. Running
// it again changes only what is missing or out of date. With --cups it then installs the
// CUPS backend that serves this machine root.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/cups_install.h"
#include "cli/error_text.h"
#include "cli/product_files.h"
#include "cli/running_spooler.h"
#include "cli/shipped_files.h"
#include "cli/spooler_client.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;

constexpr char16_t kDefaultPort[] = u"HALCYRA1:";
constexpr char kPlatformLibraryFile[] = "libhalcyraplatform.so";
constexpr char16_t kPrinterName[] = u"Halcyra";

void PrintSetupUsage() {
  printf(
      "Usage: halcyra [--root DIR] setup [--cups [--cups-serverbin DIR] [--cups-serverroot DIR]]\n"
      "\n"
      "Creates the machine root and installs the Halcyra monitor in its spooler: copies the\n"
      "monitor library to C:\\Windows\\System32\\halcyramon.dll, links the spooler library\n"
      "there as SPOOLSS.DLL, registers the monitor \"Halcyra Monitor\" and gives it the\n"
      "port HALCYRA1: when it has no ports yet.\n"
      "Installs the UI program zolMonitorUI.exe in C:\\Program Files\\Corvantis\\Halcyra\n"
      "(the registry's InstallDir) and adds the printer \"Halcyra\" on HALCYRA1:.\n"
      "Running it again repairs what is missing and leaves the rest as it is.\n"
      "With --cups (as root) it then installs the CUPS backend: halcyra-cups-backend as\n"
      "<ServerBin>/backend/halcyra (owner root, mode 0700) and <ServerRoot>/halcyra.conf naming\n"
      "the machine root, which must be owned by root, writable by root alone and reachable by\n"
      "every account (e.g. --root /var/lib/halcyra).\n"
      "\n"
      "Options:\n"
      "  --root DIR              the machine root (see 'halcyra --help')\n"
      "  --cups                  also install the CUPS backend for this machine root\n"
      "  --cups-serverbin DIR    CUPS's ServerBin (default: cups-config --serverbin, else\n"
      "                          /usr/lib/cups)\n"
      "  --cups-serverroot DIR   CUPS's ServerRoot (default: cups-config --serverroot, else\n"
      "                          /etc/cups)\n"
      "  -h, --help              show this help\n");
}

bool SameContent(const fs::path& left, const fs::path& right) {
  std::ifstream a(left, std::ios::binary);
  std::ifstream b(right, std::ios::binary);
  if (!a || !b) return false;
  return std::equal(std::istreambuf_iterator<char>(a), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(b), std::istreambuf_iterator<char>());
}

// Places a shipped file. The copy (with its permissions) goes to a temporary file that is
// renamed over the old one, so a process loading or starting it meanwhile sees the old or
// the new file, never half of one.
void InstallFile(const fs::path& source, const fs::path& target, const char* what) {
  if (SameContent(source, target)) {
    printf("%s up to date: %s\n", what, target.c_str());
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
    throw CommandError(std::string("cannot install the ") + what + " at " + target.string() + ": " + error.message());
  }
  printf("Installed %s: %s\n", what, target.c_str());
}

// The spooler's own library as SPOOLSS.DLL in the system folder, where the monitor loads
// it to ask the spooler for every port it knows.
void InstallSpoolerLibrary() {
  if (!SpoolerInstallSystemLibrary()) {
    throw CommandError("cannot place the spooler library at C:\\Windows\\System32\\SPOOLSS.DLL: " +
                       Win32ErrorText(GetLastError()));
  }
  printf("Spooler library: C:\\Windows\\System32\\SPOOLSS.DLL\n");
}

// A second setup finds the monitor registered already.
void RegisterMonitor() {
  MONITOR_INFO_2W info{const_cast<LPWSTR>(kHalcyraMonitorName), nullptr, const_cast<LPWSTR>(kMonitorLibraryFile)};
  if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) {
    DWORD error = GetLastError();
    if (error == ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
      printf("Monitor \"Halcyra Monitor\" already registered\n");
      return;
    }
    throw CommandError("cannot register the monitor \"Halcyra Monitor\": " + Win32ErrorText(error));
  }
  printf("Registered monitor \"Halcyra Monitor\" (driver %s)\n", hcy::Narrow(kMonitorLibraryFile).c_str());
}

// Creates the monitor's "Ports" key and, while it holds no port, the default port.
void EnsureDefaultPort() {
  std::u16string path = std::u16string(SPOOLER_MONITORS_KEY) + u"\\" + kHalcyraMonitorName + u"\\Ports";
  HKEY ports = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                                nullptr, &ports, nullptr);
  if (result != ERROR_SUCCESS) {
    throw CommandError("cannot create the monitor's Ports key: " + Win32ErrorText(static_cast<DWORD>(result)));
  }
  DWORD values = 0;
  result = RegQueryInfoKeyW(ports, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr);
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

// Installs the UI program, with the platform library it runs on beside it, in the install
// folder, and names that folder in the registry's InstallDir, where the monitor looks.
void InstallUiProgram() {
  fs::path folder = fs::path(PlatformMachineRoot()) / kMachineRootInstallFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw CommandError("cannot create the install folder " + folder.string() + ": " + error.message());
  InstallFile(FindShippedFile("platform library", kPlatformLibraryFile, "../lib"), folder / kPlatformLibraryFile,
              "platform library");
  const std::string program = hcy::Narrow(kUiProgramFile);
  InstallFile(FindShippedFile("UI program", program.c_str()), folder / program, "UI program");

  HKEY product = nullptr;
  LONG result =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &product, nullptr);
  if (result == ERROR_SUCCESS) {
    result = RegSetValueExW(product, kInstallDirValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(kMachineRootInstallDir),
                            sizeof kMachineRootInstallDir);
    RegCloseKey(product);
  }
  if (result != ERROR_SUCCESS) {
    throw CommandError("cannot set InstallDir under HKLM\\" + hcy::Narrow(kProductKey) + ": " +
                       Win32ErrorText(static_cast<DWORD>(result)));
  }
  printf("InstallDir: %s\n", hcy::Narrow(kMachineRootInstallDir).c_str());
}

// The product data folder C:\ProgramData\Corvantis\Halcyra and its Jobs folder, made as
// the spooler's installation makes them: the monitor (running as root) writes its logs
// there, and the UI program (running as each printing user) its logs and filed jobs. Mode
// 01777, owned by root, is the Linux form of the Windows folder ACL that lets Users create
// files: everyone may create entries, and the sticky bit keeps users from removing or
// renaming each other's. The monitor refuses log files it does not own, so a file that a
// user plants under a log's name is never written to. Without root the folders belong to
// the caller, the only account that then prints.
void PrepareSharedDataFolders() {
  fs::path data = fs::path(PlatformMachineRoot()) / kMachineRootDataFolder;
  for (const fs::path& folder : {data, data / "Jobs"}) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw CommandError("cannot create the data folder " + folder.string() + ": " + error.message());
    // Through a descriptor of the folder itself, so a symbolic link planted in its place
    // is refused rather than followed.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool done = fd >= 0 && (geteuid() != 0 || fchown(fd, 0, 0) == 0) && fchmod(fd, 01777) == 0;
    int reason = errno;
    if (fd >= 0) close(fd);
    if (!done) {
      throw CommandError("cannot prepare the data folder " + folder.string() + ": " +
                         std::generic_category().message(reason));
    }
  }
}

// Adds the printer through the spooler, which checks that a monitor lists its port.
void AddDefaultPrinter() {
  RunningSpooler spooler;
  DWORD error = AddRawPrinter(kPrinterName, kDefaultPort);
  if (error == ERROR_SUCCESS) {
    printf("Added printer \"%s\" on %s\n", hcy::Narrow(kPrinterName).c_str(), hcy::Narrow(kDefaultPort).c_str());
  } else if (error == ERROR_PRINTER_ALREADY_EXISTS) {
    printf("Printer \"%s\" already present\n", hcy::Narrow(kPrinterName).c_str());
  } else {
    throw CommandError("cannot add the printer \"" + hcy::Narrow(kPrinterName) + "\": " + Win32ErrorText(error));
  }
}

}  // namespace

// Creates the system's "Windows" settings key, which every Windows machine has and where the
// monitor keeps the transmission retry time-out of LPT ports.
void EnsureWindowsSettingsKey() {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                                nullptr, 0, KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) {
    throw CommandError("cannot create the system's Windows settings key: " +
                       Win32ErrorText(static_cast<DWORD>(result)));
  }
  RegCloseKey(key);
}

int RunSetup(Context& context, const std::vector<std::string>& args) {
  bool cups = false;
  CupsFolderOptions cupsFolders;
  for (size_t i = 0; i < args.size(); ++i) {
    if (IsHelp(args[i])) {
      PrintSetupUsage();
      return 0;
    }
    if (args[i] == "--cups") {
      cups = true;
      continue;
    }
    if (TakeValue(args, &i, "--root", "setup", &context.root)) continue;
    if (TakeCupsFolderOption(args, &i, "setup", &cupsFolders)) continue;
    throw UsageError("unexpected argument '" + args[i] + "'", "setup");
  }
  if (!cups && (cupsFolders.serverBin || cupsFolders.serverRoot)) {
    throw UsageError("--cups-serverbin and --cups-serverroot go with --cups", "setup");
  }
  if (cups) RequireRootForCups("setup");
  fs::path library = FindShippedFile("monitor library", kMonitorSharedLibraryFile);
  std::string root = ResolveRoot(context);
  UseMachineRoot(root);
  printf("Machine root: %s\n", PlatformMachineRoot());
  // Before anything is installed: a root the backend would refuse gets nothing.
  if (cups) CheckMachineRootServesCups();
  InstallFile(library, fs::path(PlatformMachineRoot()) / "drive_c/Windows/System32" / hcy::Narrow(kMonitorLibraryFile),
              "monitor library");
  InstallSpoolerLibrary();
  EnsureWindowsSettingsKey();
  RegisterMonitor();
  EnsureDefaultPort();
  InstallUiProgram();
  PrepareSharedDataFolders();
  AddDefaultPrinter();
  if (cups) InstallCupsBackend(cupsFolders);
  return 0;
}

}  // namespace hcy::cli
