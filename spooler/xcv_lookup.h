// Finding the monitor that a configuration request or AddPortEx is for. Callers hold the
// spooler's lock, and the slots found stay valid while they hold it.
#pragma once

#include "spooler/spooler_state.h"

namespace hcy::spooler {

// The held monitor named `name` (compared without regard to case), or null.
MonitorSlot* FindHeldMonitor(LPCWSTR name);

// The first held monitor (in registry order) that lists port `port` (compared without
// regard to case), or null. A monitor whose enumeration fails lists nothing here.
MonitorSlot* FindPortMonitor(LPCWSTR port);

}  // namespace hcy::spooler
