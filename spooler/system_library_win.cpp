// SpoolerInstallSystemLibrary on Windows: the host's system folder gets SPOOLSS.DLL, a copy
// of the spoolss.dll beside winspool.drv (which passes each call to this library), as the
// Linux host links the machine root's one to itself. A monitor that loads SPOOLSS.DLL from
// its system folder (the host's, see RedirectSystemFolder) or imports it, from that same
// folder, then reaches this host and never the system's spooler.
#include "spooler/host_folder.h"
#include "spooler/spooler.h"

extern "C" BOOL SpoolerInstallSystemLibrary(void) {
  hcy::WideString folder = hcy::spooler::HostFolderPath();
  hcy::WideString system = hcy::spooler::HostSystemFolderPath();
  if (folder.empty() || system.empty()) return FALSE;
  if (!CreateDirectoryW(system.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return FALSE;
  hcy::WideString placed = system + L"\\SPOOLSS.DLL";
  if (CopyFileW((folder + L"\\spoolss.dll").c_str(), placed.c_str(), FALSE)) return TRUE;
  // A copy that another process of the host has loaded cannot be replaced, and serves.
  DWORD error = GetLastError();
  if (GetFileAttributesW(placed.c_str()) != INVALID_FILE_ATTRIBUTES) return TRUE;
  SetLastError(error);
  return FALSE;
}
