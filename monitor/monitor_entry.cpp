// The library's entry point, its table of operations and the monitor's shutdown.
#include "monitor/monitor_entry.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "monitor/infrared.h"
#include "monitor/monitor_globals.h"
#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"
#include "monitor/port_list.h"
#include "monitor/port_names.h"
#include "monitor/record_handles.h"
#include "xcv/spooler_port_exists.h"
#include "xcv/xcv_handles.h"

namespace {

// The size field is the record's own size (80 bytes in a 32-bit process): the spooler
// reads it to learn how many slots the table has, so it must cover every slot of this
// build's layout. Slots the monitor does not offer stay null.
const MONITOR2 kMonitorTable = {
    sizeof(MONITOR2),
    EnumPorts,
    OpenPort,
    nullptr,  // OpenPortEx
    StartDocPort,
    WritePort,
    ReadPort,
    EndDocPort,
    ClosePort,
    nullptr,  // AddPort
    AddPortEx,
    nullptr,  // ConfigurePort
    nullptr,  // DeletePort
    nullptr,  // GetPrinterDataFromPort
    nullptr,  // SetPortTimeOuts
    XcvOpenPort,
    XcvDataPort,
    XcvClosePort,
    Shutdown,
    nullptr,  // SendRecvBidiDataFromPort
};

// Creates a record for every name of the multi-string `names` in order, except the names
// that IsLoadablePortName refuses.
void AddStoredPorts(MonitorContext* monitor, LPCWSTR names) {
  EnterCriticalSection(&MonitorLock);
  for (LPCWSTR name = names; *name != 0;) {
    DWORD length = 0;
    // Every name is terminated inside the multi-string; the bound only caps the walk.
    if (BoundedLength(name, BOUNDED_MAX_CAPACITY, &length) != 0) break;
    if (IsLoadablePortName(name)) CreatePortEntry(monitor, name);
    name += length + 1;
  }
  LeaveCriticalSection(&MonitorLock);
}

}  // namespace

MONITOR_EXPORT LPMONITOR2 WINAPI InitializePrintMonitor2(PMONITORINIT pMonitorInit, PHANDLE phMonitor) {
  if (pMonitorInit == nullptr || pMonitorInit->pMonitorReg == nullptr || phMonitor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The lock guards every list the monitor keeps; without it the monitor cannot run.
  if (!gMonitorLockReady) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  MonitorContext* monitor = static_cast<MonitorContext*>(AllocZeroed(sizeof(MonitorContext)));
  if (monitor == nullptr) return nullptr;
  monitor->signature = MONITOR_SIGNATURE;
  monitor->monitorInit = pMonitorInit;
  monitor->ports = nullptr;
  monitor->xcvEntries = nullptr;
  gMonitorInit = pMonitorInit;

  LPWSTR names = nullptr;
  DWORD error = LoadPortNames(&names);
  if (error != ERROR_SUCCESS) {
    FreeBlock(names);
    FreeBlock(monitor);
    SetLastError(error);
    return nullptr;
  }
  if (names != nullptr) {
    AddStoredPorts(monitor, names);
    FreeBlock(names);
  }
  EnsureInfraredPort(monitor);

  *phMonitor = monitor;
  // The spooler only reads the table; the platform's prototype is not const.
  return const_cast<LPMONITOR2>(&kMonitorTable);
}

VOID WINAPI Shutdown(HANDLE hMonitor) {
  MonitorContext* monitor = static_cast<MonitorContext*>(hMonitor);
  if (!IsMonitorHandle(monitor)) return;
  FreePortList(monitor);
  FreeXcvEntries(monitor);
  ReleaseSpoolerLibrary();
  monitor->signature = 0;
  FreeBlock(monitor);
}
