// The monitor's port list: singly linked PortEntry records hanging from the
// MonitorContext, appended at the tail and searched from the head. Names compare without
// regard to case; the list itself accepts duplicates.
#pragma once

#include "monitor/monitor_types.h"

// Creates a record for `name` (0 to PORT_NAME_MAX_CHARS characters) and appends it under
// MonitorLock. Null with ERROR_INVALID_NAME for a null or too long name, or with the
// allocator's error; the list is then unchanged.
PortEntry* CreatePortEntry(MonitorContext* monitor, LPCWSTR name);

// The first record from `first` on whose name equals `name` without regard to case, or
// null. The caller holds MonitorLock.
PortEntry* FindPortEntry(PortEntry* first, LPCWSTR name);

// Unlinks and frees the first record named `name` (without regard to case). Only the
// record's own block is freed: the blocks and handles it holds stay with whoever still
// uses the port. TRUE when a record was removed. The caller holds MonitorLock.
BOOL DeletePortEntryByName(MonitorContext* monitor, LPCWSTR name);

// Frees every record with the blocks and handles it still holds (the printer of a job in
// progress is closed) and leaves the list empty. Only for Shutdown, when no other call into
// the monitor runs.
void FreePortList(MonitorContext* monitor);
