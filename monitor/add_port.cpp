#include "monitor/add_port.h"

#include "monitor/monitor_globals.h"
#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"
#include "monitor/port_list.h"
#include "monitor/port_names.h"
#include "monitor/port_store.h"
#include "monitor/record_handles.h"
#include "xcv/spooler_port_exists.h"

BOOL WINAPI AddPortEx(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer,
                      LPWSTR lpMonitorName) {
  (void)lpMonitorName;  // the port belongs to this monitor whatever name the caller gives
  MonitorContext* monitor = static_cast<MonitorContext*>(hMonitor);
  if (!IsMonitorHandle(monitor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (Level != 1 && Level != ADD_PORT_LEVEL_NAME_ONLY) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  LPCWSTR portName = lpBuffer != nullptr ? reinterpret_cast<const PORT_INFO_1W*>(lpBuffer)->pName : nullptr;
  if (portName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  // A name the start-up load would skip could never be listed or deleted again.
  if (!IsLoadablePortName(portName)) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }

  DWORD error = 0;
  BOOL exists = SpoolerPortExists(pName, portName, &error);
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  if (exists) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  if (CreatePortEntry(monitor, portName) == nullptr) return FALSE;
  if (WritePortValue(portName)) return TRUE;
  error = GetLastError();
  EnterCriticalSection(&MonitorLock);
  DeletePortEntryByName(monitor, portName);
  LeaveCriticalSection(&MonitorLock);
  SetLastError(error);
  return FALSE;
}
