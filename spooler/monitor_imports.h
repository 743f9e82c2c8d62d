// What a monitor library loaded by the Windows host sees as the system folder.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

#if defined(_WIN32)
// Points the monitor's imports of GetSystemDirectoryW at the host's system folder
// (SpoolerSystemFolder), as the Linux host's machine root gives a monitor its own
// C:\Windows\System32: the SPOOLSS.DLL a monitor loads from there is then the host's
// (SpoolerInstallSystemLibrary places it), never the system spooler's. FALSE with the last
// error when the monitor's import table cannot be changed; the host then does not hold the
// monitor.
BOOL RedirectSystemFolder(HMODULE monitor);
#endif

}  // namespace hcy::spooler
