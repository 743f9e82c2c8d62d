// The library's one export.
#pragma once

#include "platform/platform.h"

// Creates the monitor: keeps `pMonitorInit`, loads the ports stored under "Ports", adds
// "IR" when infrared sockets exist, stores the new monitor handle in `phMonitor` and
// returns the table of operations. Null with the thread's last error set on failure.
MONITOR_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor);
