#include "spooler/xcv_lookup.h"

#include <string>
#include <vector>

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
    std::vector<std::u16string> ports;
    if (ListMonitorPorts(slot.table, slot.handle, &ports) != ERROR_SUCCESS) continue;
    for (const std::u16string& listed : ports) {
      if (lstrcmpiW(listed.c_str(), port) == 0) return &slot;
    }
  }
  return nullptr;
}

}  // namespace hcy::spooler
