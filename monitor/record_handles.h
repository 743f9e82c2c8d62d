// Whether a handle the spooler passes back is one of the monitor's records: not null and
// carrying the signature of the record's kind.
#pragma once

#include "monitor/monitor_types.h"

BOOL IsMonitorHandle(const MonitorContext* monitor);
BOOL IsPortHandle(const PortEntry* port);
