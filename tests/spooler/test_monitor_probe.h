// What the spooler tests' monitor saw, kept in a library of its own so that it outlives
// every load and unload of the monitor itself.
#pragma once

#include <vector>

#include "platform/platform.h"

namespace hcy::test {

struct ObservedMonitor {
  MONITORINIT init{};                  // a copy of what InitializePrintMonitor2 received
  HANDLE handle = nullptr;             // the monitor handle it handed out
  bool shutDown = false;               // Shutdown ran for that handle
};

struct MonitorProbe {
  std::vector<ObservedMonitor> monitors;  // one per InitializePrintMonitor2 that succeeded
  int loads = 0;                          // library copies loaded into the process
  int unloads = 0;                        // and unloaded again
};

MonitorProbe& Probe();
void ResetProbe();

}  // namespace hcy::test
