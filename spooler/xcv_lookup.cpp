#include "spooler/xcv_lookup.h"

#include <string>
#include <vector>

#include "platform/platform_cxx.h"

namespace hcy::spooler {

MonitorSlot* FindHeldMonitor(LPCWSTR name) {
  for (MonitorSlot& slot : State().monitors) {
    if (slot.table && lstrcmpiW(slot.name.c_str(), name) == 0) return &slot;
  }
  return nullptr;
}

MonitorSlot* FindPortMonitor(LPCWSTR port) {
  for (MonitorSlot& slot : State().monitors) {
    if (!slot.table) continue;
    std::vector<hcy::WideString> ports;
    if (ListMonitorPorts(slot.table, slot.handle, &ports) != ERROR_SUCCESS) continue;
    for (const hcy::WideString& listed : ports) {
      if (lstrcmpiW(listed.c_str(), port) == 0) return &slot;
    }
  }
  return nullptr;
}

}  // namespace hcy::spooler
