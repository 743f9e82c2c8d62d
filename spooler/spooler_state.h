// The spooler's one state record and the pieces its files share.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"

namespace hcy::spooler {

// One registered monitor as SpoolerStart found it. Held when `table` is set; then `module`
// is loaded, `init` is the MONITORINIT the monitor keeps, and init->hckRegistryRoot stays
// open until SpoolerStop.
struct MonitorSlot {
  hcy::WideString name;
  DWORD error = ERROR_SUCCESS;  // why the monitor is not held, or 0
  HMODULE module = nullptr;
  MONITORINIT* init = nullptr;
  const MONITOR2* table = nullptr;
  HANDLE handle = nullptr;  // the monitor handle InitializePrintMonitor2 gave
};

struct SpoolerState {
  // Serialises start, stop and every spooler call. Recursive so that a monitor called
  // under it may call back into the spooler on the same thread.
  hcy::spooler::RecursiveMutex lock;
  bool running = false;
  std::vector<MonitorSlot> monitors;  // registry order
};

// The process's spooler. Lives for the whole process.
SpoolerState& State();

// The handle that identifies this spooler to its monitors (MONITORINIT.hSpooler). Every
// registry callback refuses any other value.
HANDLE SpoolerHandle();

// The one MONITORREG table every monitor receives.
const MONITORREG* RegistryCallbacks();

// A MONITORINIT for a monitor whose registry root is `root` (which it then owns), or null
// without memory.
MONITORINIT* NewMonitorInit(HKEY root);
// Closes the registry root and frees the record; null is ignored.
void DeleteMonitorInit(MONITORINIT* init);

// The names of the ports a monitor lists at level 1, appended to `ports`. Returns 0 or the
// monitor's error.
DWORD ListMonitorPorts(const MONITOR2* table, HANDLE monitor, std::vector<hcy::WideString>* ports);

// "SYSTEM\...\Monitors\<name>".
hcy::WideString MonitorKeyPath(LPCWSTR name);

}  // namespace hcy::spooler
