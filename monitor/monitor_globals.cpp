#include "monitor/monitor_globals.h"

HINSTANCE gModuleHandle = nullptr;
CRITICAL_SECTION MonitorLock;
BOOL gMonitorLockReady = FALSE;
PMONITORINIT gMonitorInit = nullptr;
