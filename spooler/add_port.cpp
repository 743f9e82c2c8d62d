// AddPortExW, handed to the monitor it names, and DeletePortW, routed to the monitor that
// lists the port.
#include <string>

#include "platform/platform_cxx.h"
#include "spooler/caller_rights.h"
#include "spooler/host_folder.h"
#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/jobs.h"
#include "spooler/local_ports.h"
#include "spooler/port_handles.h"
#include "spooler/server_names.h"
#include "spooler/spooler.h"
#include "spooler/xcv_lookup.h"

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// The monitor's AddPortEx with a null server name, the level, the buffer and the monitor's
// name; its result and last error are the monitor's.
extern "C" BOOL WINAPI AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName) {
  using namespace hcy::spooler;
  if (!HostRegistryReady()) return FALSE;
  if (!lpMonitorName) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsThisServer(pName)) return Fail(ERROR_INVALID_NAME);
  auto& state = State();
  // Held across the monitor's call, so the monitor cannot be unloaded meanwhile; the
  // monitor may call back into the spooler on this thread.
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  if (!CallerIsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (lstrcmpiW(lpMonitorName, SPOOLER_LOCAL_PORT_MONITOR) == 0) return Fail(ERROR_NOT_SUPPORTED);
  MonitorSlot* slot = FindHeldMonitor(lpMonitorName);
  if (!slot) return Fail(ERROR_INVALID_NAME);
  if (!slot->table->pfnAddPortEx) return Fail(ERROR_NOT_SUPPORTED);
  SetLastError(ERROR_SUCCESS);
  return slot->table->pfnAddPortEx(slot->handle, nullptr, Level, lpBuffer, lpMonitorName);
}

// The monitor that lists the port deletes it: through its configuration channel
// ("DeletePort" with the port's name, on a handle with the administrator's access), or
// through its DeletePort when it has no channel. The spooler's own ports stay.
extern "C" BOOL WINAPI DeletePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName) {
  using namespace hcy::spooler;
  if (!HostRegistryReady()) return FALSE;
  if (!pPortName || !*pPortName) return Fail(ERROR_INVALID_PARAMETER);
  if (!IsThisServer(pName)) return Fail(ERROR_INVALID_NAME);
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  if (!CallerIsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (IsLocalPort(pPortName)) return Fail(ERROR_NOT_SUPPORTED);
  MonitorSlot* slot = FindPortMonitor(pPortName);
  if (!slot) return Fail(ERROR_UNKNOWN_PORT);
  const MONITOR2* table = slot->table;
  hcy::WideString port(pPortName);
  if (!table->pfnXcvOpenPort && table->pfnDeletePort) {
    // The host's own open handle would keep the monitor from deleting the port.
    const EngineMonitor owner{table, slot->handle};
    bool closed = ClosePortHandleForDelete(port, owner);
    SetLastError(ERROR_SUCCESS);
    BOOL deleted = table->pfnDeletePort(slot->handle, nullptr, hWnd, pPortName);
    if (closed && !deleted) {
      DWORD error = GetLastError();
      OpenPortHandle(port, owner);
      SetLastError(error);
    }
    return deleted;
  }
  DWORD status = ERROR_SUCCESS;
  if (!SendMonitorCommand(slot, HCY_TEXT("DeletePort"), reinterpret_cast<PBYTE>(port.data()),
                          static_cast<DWORD>((port.size() + 1) * sizeof(WCHAR)), SERVER_ACCESS_ADMINISTER, &status)) {
    return FALSE;
  }
  if (status != ERROR_SUCCESS) return Fail(status);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
