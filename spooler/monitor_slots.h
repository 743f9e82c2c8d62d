// Registering, loading and unloading monitors, shared by the host's start and stop and by
// AddMonitorW and DeleteMonitorW.
#pragma once

#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/job_engine.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {

// The subkey names of Monitors, in registry order; none when the key is missing.
LONG ListMonitorNames(std::vector<hcy::WideString>* names);

// The "Driver" text of monitor `name`: ERROR_FILE_NOT_FOUND when the monitor has no key or
// no such value, ERROR_INVALID_DATA when it is no text.
LONG ReadMonitorDriver(LPCWSTR name, hcy::WideString* driver);

// Writes Monitors\<name> with its "Driver". ERROR_INVALID_PARAMETER for an empty argument,
// ERROR_INVALID_NAME for a name with a backslash, else the registry's code.
LONG RegisterMonitor(LPCWSTR name, LPCWSTR driver);

// Deletes Monitors\<name> with everything below it. ERROR_FILE_NOT_FOUND when it is missing.
LONG UnregisterMonitor(LPCWSTR name);

// Loads, initialises and holds the monitor `slot` names. On any failure the slot keeps only
// the error, and whatever was acquired for it is released again.
void LoadMonitor(MonitorSlot* slot);

// Shuts a held monitor down, frees its MONITORINIT and unloads its library; the slot is
// then no longer held.
void UnloadMonitor(MonitorSlot* slot);

// The held monitors as the engine calls them. Callers hold the spooler's lock.
std::vector<EngineMonitor> HeldMonitors();

}  // namespace hcy::spooler
