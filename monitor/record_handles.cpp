#include "monitor/record_handles.h"

BOOL IsMonitorHandle(const MonitorContext* monitor) {
  return monitor != nullptr && monitor->signature == MONITOR_SIGNATURE;
}

BOOL IsPortHandle(const PortEntry* port) { return port != nullptr && port->signature == PORT_ENTRY_SIGNATURE; }
