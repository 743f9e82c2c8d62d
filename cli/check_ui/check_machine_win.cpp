// The check's monitor in the spooler host this halcyra.exe runs over. The host made the
// process's HKEY_LOCAL_MACHINE its private registry, so the monitor key, its ports and
// InstallDir written here reach only the host, and the system's spooler is never touched.
#include <vector>

#include "cli/check_ui/check_machine.h"
#include "cli/check_ui/check_registry.h"
#include "cli/data_folder.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/product_files.h"
#include "cli/program_file_win.h"
#include "cli/running_spooler.h"
#include "cli/spooler_host_win.h"
#include "spooler/spooler.h"

namespace hcy::cli {
namespace {

// The host's folder for a copy of a program under check that has another name.
constexpr WCHAR kProgramCopyFolder[] = L"UI";

hcy::WideString FullPath(const hcy::WideString& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::vector<WCHAR> full(needed + 1);
  DWORD length = needed ? GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr) : 0;
  if (length == 0 || length >= full.size()) {
    throw CommandError("cannot resolve " + hcy::Narrow(path) + ": " + Win32ErrorText(GetLastError()));
  }
  return hcy::WideString(full.data(), length);
}

void CopyInto(const hcy::WideString& from, const hcy::WideString& to, const char* what) {
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    throw CommandError(std::string("cannot place ") + what + " " + hcy::Narrow(from) + " as " + hcy::Narrow(to) + ": " +
                       Win32ErrorText(GetLastError()));
  }
}

void InstallMonitor() {
  hcy::WideString system = SpoolerHostSystemFolderPath();
  CreateDirectoryW(system.c_str(), nullptr);  // the copy below names the failure
  CopyInto(JoinWindowsPath(FolderOf(ProgramFile()), kMonitorLibraryFile), JoinWindowsPath(system, kMonitorLibraryFile),
           "the monitor library");
  if (DWORD error = RegisterCheckMonitor(kMonitorLibraryFile)) {
    std::string text = "cannot register the monitor in the spooler host in " + hcy::Narrow(SpoolerHostFolderPath()) +
                       ": " + Win32ErrorText(error);
    if (error == ERROR_PRINT_MONITOR_ALREADY_INSTALLED) {
      text +=
          "; this host has one installed already: run check-ui from a halcyra.exe outside a host folder, "
          "which makes a temporary host of its own";
    }
    throw CommandError(text);
  }
}

// The folder InstallDir names, where the program under check is zolMonitorUI.exe.
hcy::WideString InstallProgram(const std::string& program) {
  hcy::WideString file = FullPath(hcy::Wide(program));
  hcy::WideString folder = FolderOf(file);
  if (lstrcmpiW(FileNameOf(file).c_str(), kUiProgramFile) != 0) {
    folder = JoinWindowsPath(SpoolerHostFolderPath(), kProgramCopyFolder);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      throw CommandError("cannot create " + hcy::Narrow(folder) + ": " + Win32ErrorText(GetLastError()));
    }
    CopyInto(file, JoinWindowsPath(folder, kUiProgramFile), "the program under check");
  }
  SetStringValue(kProductKey, kInstallDirValue, folder, "set InstallDir");
  return folder;
}

}  // namespace

CheckMachine::CheckMachine(const std::string& program, bool) {
  root_ = hcy::Narrow(SpoolerHostFolderPath());
  InstallMonitor();
  expectedProgram_ = JoinWindowsPath(InstallProgram(program), kUiProgramFile);
}

CheckMachine::~CheckMachine() {}

}  // namespace hcy::cli
