// AddPortEx, the MONITOR2 operation that adds a port by name (declared in
// monitor/monitor_operations.h).
//
// The buffer starts with a pointer to the port name at both accepted levels, 1 (a
// PORT_INFO_1W) and 0xFFFFFFFF. A name that the start-up load would skip
// (IsLoadablePortName) is refused with ERROR_INVALID_NAME, and a name that any monitor of
// the spooler already lists with ERROR_INVALID_PARAMETER; the new port is added to the
// list and then to the store, and a store failure takes it out of the list again, so list
// and store stay in step.
#pragma once

#include "platform/platform.h"

// The level that, beside 1, takes a buffer whose first field is the port name.
#define ADD_PORT_LEVEL_NAME_ONLY 0xFFFFFFFFu
