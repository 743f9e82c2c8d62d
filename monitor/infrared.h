// The automatic infrared port "IR", offered while the machine supports infrared sockets.
#pragma once

#include "monitor/monitor_types.h"

// Adds the in-memory port "IR" (never stored in the registry) when the list has no port of
// that name in any letter case and infrared sockets exist. Holds MonitorLock throughout,
// so at most one "IR" port is ever created.
void EnsureInfraredPort(MonitorContext* monitor);

// TRUE when an infrared stream socket can be created.
BOOL IrdaAvailable(void);
