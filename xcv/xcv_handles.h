// Configuration handles: the records behind XcvOpenPort, XcvDataPort and XcvClosePort
// (the MONITOR2 operations, declared in monitor/monitor_operations.h).
//
// A handle is opened on the monitor or on one of its ports by name, carries the access
// the spooler granted, and lives on its monitor's list, in the order of opening, until it
// is closed. It holds nothing but its own block: no port is opened or locked for it.
#pragma once

#include "monitor/monitor_types.h"

#define XCV_ENTRY_SIGNATURE 0x5843u

// One open configuration handle; the handle value the spooler receives is its address.
// The record and its name are one zero-filled heap block of exactly the fields plus the
// name and its terminator. Only `next` changes after the open, under MonitorLock.
typedef struct XcvEntry {
  DWORD signature;            // XCV_ENTRY_SIGNATURE
  DWORD size;                 // bytes of the whole block, name included
  XcvEntry* next;             // next handle of the same monitor, in opening order
  LPWSTR name;                // the object name as the spooler passed it; behind the fields
  ACCESS_MASK grantedAccess;  // SERVER_ACCESS_ADMINISTER unlocks the administrative commands
  MonitorContext* monitor;    // the monitor that owns the handle
} XcvEntry;

// Releases every handle still on the monitor's list and leaves it empty. Only for
// Shutdown, when no other call into the monitor runs.
void FreeXcvEntries(MonitorContext* monitor);
