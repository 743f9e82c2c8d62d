// Whether halcyra.exe runs over the project's spooler host rather than the system's
// spooler. A folder that holds halcyra.exe beside the host's winspool.drv and spoolss.dll is
// a private spooler: the program's WINSPOOL.DRV imports bind to the host there, the host
// keeps its state in that folder and its own registry, and the commands start and stop it
// as they do on Linux. halcyra.exe imports none of the host's own calls, so it still loads
// against the system's winspool.drv; they are looked up in the winspool.drv it loaded.
#pragma once

#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

// The host's calls of spooler/spooler.h that the commands use, as the host exports them
// (plain C calls). SpoolerHostFolder and SpoolerSystemFolder follow GetSystemDirectoryW's
// size protocol.
typedef DWORD (*SpoolerFolderCall)(LPWSTR buffer, DWORD chars);

struct SpoolerHostCalls {
  BOOL (*start)(void);
  void (*stop)(void);
  DWORD (*monitorCount)(void);
  BOOL (*getMonitor)(DWORD index, LPCWSTR* name, const MONITOR2** table, HANDLE* monitor);
  DWORD (*monitorError)(DWORD index);
  SpoolerFolderCall hostFolder;
  SpoolerFolderCall systemFolder;
};

// The host's calls when the winspool.drv this process loaded is the project's host (it
// exports every one of them); null when it is the system's.
const SpoolerHostCalls* ProjectSpoolerHost();

// The host's folder and the folder it loads monitor libraries from (CommandError when the
// host cannot tell). Only over the host.
hcy::WideString SpoolerHostFolderPath();
hcy::WideString SpoolerHostSystemFolderPath();

}  // namespace hcy::cli
