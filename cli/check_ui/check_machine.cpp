/*
 * Builds a throwaway machine root for a check and removes it again. The constructor makes a
 * temporary folder, switches the process to it, then places and registers the monitor, links the
 * program under check into the install folder and creates the data folders. A step that fails
 * throws a CommandError. The destructor deletes the whole tree.
 */
#include "cli/check_ui/check_machine.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "cli/check_ui/check_registry.h"
#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/product_files.h"
#include "cli/running_spooler.h"
#include "cli/shipped_files.h"
#include "cli/spooler_client.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"

namespace hcy::cli {
namespace {

namespace fs = std::filesystem;

void InstallMonitor() {
  fs::path system = fs::path(PlatformMachineRoot()) / "drive_c/Windows/System32";
  std::error_code error;
  fs::copy_file(FindShippedFile("monitor library", kMonitorSharedLibraryFile),
                system / hcy::Narrow(kMonitorLibraryFile), fs::copy_options::overwrite_existing, error);
  if (error) throw CommandError("cannot place the monitor library in " + system.string() + ": " + error.message());
  if (!SpoolerInstallSystemLibrary()) {
    throw CommandError("cannot place the spooler library: " + Win32ErrorText(GetLastError()));
  }
  if (DWORD refused = RegisterCheckMonitor(kMonitorLibraryFile)) {
    throw CommandError("cannot register the monitor: " + Win32ErrorText(refused));
  }
}

// The install folder names the program under check as zolMonitorUI.exe.
void InstallProgram(const std::string& program) {
  fs::path folder = fs::path(PlatformMachineRoot()) / kMachineRootInstallFolder;
  std::error_code error;
  fs::create_directories(folder, error);
  // The link target is made absolute because a relative one would be resolved from the install
  // folder, not from the current folder. An error from creating the folder skips this step and is
  // reported below.
  if (!error) fs::create_symlink(fs::absolute(program).lexically_normal(), folder / hcy::Narrow(kUiProgramFile), error);
  if (error) throw CommandError("cannot install " + program + " in " + folder.string() + ": " + error.message());
  SetStringValue(kProductKey, kInstallDirValue, kMachineRootInstallDir, "set InstallDir");
}

// The product data folder and its Jobs folder, open to every account as setup makes them.
void PrepareDataFolders() {
  fs::path data = fs::path(PlatformMachineRoot()) / kMachineRootDataFolder;
  for (const fs::path& folder : {data, data / "Jobs"}) {
    std::error_code error;
    fs::create_directories(folder, error);
    // The mode is set by chmod because the umask would cut it down at creation. 01777 lets every
    // account create files, while the sticky bit keeps accounts from removing each other's.
    if (error || chmod(folder.c_str(), 01777) != 0) {
      throw CommandError("cannot prepare the data folder " + folder.string());
    }
  }
}

}  // namespace

CheckMachine::CheckMachine(const std::string& program, bool shared)
    : expectedProgram_(JoinWindowsPath(kMachineRootInstallDir, kUiProgramFile)) {
  const char* tmp = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The XXXXXX at the end is replaced in place by mkdtemp, so the
  // pattern then holds the real path.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halcyra-check-ui-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw CommandError("cannot create a temporary machine root in " + pattern);
  root_ = pattern;
  // The root is read by the account the jobs run as; nothing in it is secret.
  if (shared) chmod(root_.c_str(), 0755);
  try {
    // Has to come first: the steps after it build their paths from PlatformMachineRoot.
    UseMachineRoot(root_);
    InstallMonitor();
    InstallProgram(program);
    PrepareDataFolders();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the folder is removed
    // here.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
    throw;
  }
}

CheckMachine::~CheckMachine() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void CheckMachine::RequireReachableBy(const Account& account) const {
  if (std::optional<std::string> obstacle = MachineRootObstacleFor(account)) {
    throw CommandError("the account \"" + account.name() + "\" cannot enter " + *obstacle +
                       ", in the temporary machine root; set TMPDIR to a folder it can reach");
  }
}

}  // namespace hcy::cli
