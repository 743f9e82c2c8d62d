// SpoolerAddPortEx: AddPortEx handed to the monitor it names.
#include <mutex>

#include "spooler/jobs.h"
#include "spooler/spooler.h"
#include "spooler/xcv_lookup.h"

extern "C" BOOL SpoolerAddPortEx(LPCWSTR monitorName, DWORD level, LPBYTE buffer) {
  using namespace hcy::spooler;
  if (!monitorName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& state = State();
  // Held across the monitor's call, so the monitor cannot be unloaded meanwhile; the
  // monitor may call back into the spooler on this thread.
  std::lock_guard<std::recursive_mutex> guard(state.lock);
  DWORD refusal = ERROR_SUCCESS;
  MonitorSlot* slot = nullptr;
  if (!state.running) {
    refusal = kErrorServiceNotActive;
  } else if (lstrcmpiW(monitorName, SPOOLER_LOCAL_PORT_MONITOR) == 0) {
    refusal = ERROR_NOT_SUPPORTED;
  } else if (!(slot = FindHeldMonitor(monitorName))) {
    refusal = ERROR_INVALID_NAME;
  } else if (!slot->table->pfnAddPortEx) {
    refusal = ERROR_NOT_SUPPORTED;
  }
  if (refusal != ERROR_SUCCESS) {
    SetLastError(refusal);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return slot->table->pfnAddPortEx(slot->handle, nullptr, level, buffer, const_cast<LPWSTR>(monitorName));
}
