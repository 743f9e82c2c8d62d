#include "monitor/monitor_globals.h"

HINSTANCE gModuleHandle = nullptr;
CRITICAL_SECTION gMonitorLock;
BOOL gMonitorLockReady = FALSE;
PMONITORINIT gMonitorInit = nullptr;
