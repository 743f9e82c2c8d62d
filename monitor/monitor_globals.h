// Process-wide state of the monitor library, set at process attach and by
// InitializePrintMonitor2.
#pragma once

#include "platform/platform.h"

// The library's own module handle (for its string resources); set at process attach.
extern HINSTANCE gModuleHandle;

// The monitor's one re-entrant lock. It guards the port list, the configuration-handle
// list and every port's `flags`. Usable only while gMonitorLockReady is TRUE.
extern CRITICAL_SECTION MonitorLock;
extern BOOL gMonitorLockReady;

// The spooler's MONITORINIT of the last InitializePrintMonitor2; never cleared. All
// registry work through the spooler's callbacks goes through it.
extern PMONITORINIT gMonitorInit;
