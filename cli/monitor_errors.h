// The report of the monitors a spooler host could not load, for the host linked in (Linux)
// and for the host a halcyra.exe in a host folder finds in its winspool.drv.
#pragma once

#include "platform/platform.h"

namespace hcy::cli {

// The host's own description of its monitors (spooler/spooler.h: SpoolerMonitorCount,
// SpoolerMonitorError, SpoolerGetMonitor).
struct HostMonitors {
  DWORD (*count)(void);
  DWORD (*error)(DWORD index);
  BOOL (*get)(DWORD index, LPCWSTR* name, const MONITOR2** table, HANDLE* monitor);
};

// Names on standard error every monitor the host holds an error for, with the error; true
// when there was one.
bool ReportMonitorErrors(const HostMonitors& monitors);

}  // namespace hcy::cli
