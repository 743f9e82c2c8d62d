// SpoolerInstallSystemLibrary on Windows: the host folder holds spoolss.dll beside
// winspool.drv (it passes each of its calls to this library), so nothing is placed. The
// host loads that spoolss.dll and keeps it loaded for the process's life: the loader binds
// a monitor's spoolss.dll and winspool.drv imports to the modules of those names already
// loaded, so they reach this host and never the system's spooler.
#include "spooler/host_folder.h"
#include "spooler/spooler.h"

extern "C" BOOL SpoolerInstallSystemLibrary(void) {
  static HMODULE loaded = nullptr;
  if (loaded) return TRUE;
  hcy::WideString folder = hcy::spooler::HostFolderPath();
  if (folder.empty()) return FALSE;
  hcy::WideString library = folder + L"\\spoolss.dll";
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return FALSE;
  loaded = module;
  return TRUE;
}
