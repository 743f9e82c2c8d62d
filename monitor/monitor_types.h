// The monitor's records: the monitor handle and the port record, with their signatures
// and the port's flag bits.
#pragma once

#include "platform/platform.h"

#define MONITOR_SIGNATURE 0x004D4C49u
#define PORT_ENTRY_SIGNATURE 0x00005450u

// Port flag bits; every other bit of `flags` stays 0.
#define PORT_FLAG_DEVICE_OPENED 0x1u  // opened as a device through its alias at least once
#define PORT_FLAG_COMM_DEVICE 0x2u    // a configured COM or LPT device: reads are allowed
#define PORT_FLAG_IN_JOB 0x8u         // a job is in progress on the port

// Longest port name a record accepts, in characters, terminator not counted.
#define PORT_NAME_MAX_CHARS 247u

struct PortEntry;
struct XcvEntry;  // one configuration handle, defined by the configuration channel

// The monitor handle the spooler receives from InitializePrintMonitor2 and passes back to
// every monitor-level operation.
typedef struct MonitorContext {
  DWORD signature;           // MONITOR_SIGNATURE
  PMONITORINIT monitorInit;  // the spooler's MONITORINIT, owned by the spooler
  PortEntry* ports;          // head of the port list; null when empty
  XcvEntry* xcvEntries;      // head of the configuration-handle list; null when empty
} MonitorContext;

// One port and the job in progress on it; also the spooler's port handle. The record and
// its name are one zero-filled heap block: these fields, then the name and its terminator.
typedef struct PortEntry {
  DWORD signature;           // PORT_ENTRY_SIGNATURE
  DWORD size;                // bytes of the whole block, name included
  PortEntry* next;           // next record in creation order
  LPWSTR name;               // points behind the fields; never changes
  HANDLE hDevice;            // opened device, or INVALID_HANDLE_VALUE
  DWORD flags;               // PORT_FLAG_*, changed only under MonitorLock
  LPWSTR printerName;        // owned copy of the job's printer name, or null
  LPWSTR deviceTarget;       // owned copy of the DOS-device target, or null
  HANDLE hPrinter;           // printer handle of the job, or null
  DWORD jobId;               // spooler id of the job in progress
  MonitorContext* monitor;   // the owning monitor
  HANDLE hPipe;              // client end of the job's pipe, or INVALID_HANDLE_VALUE / null
  HANDLE nQv3MutexReady;     // the job's Ready mutex, or null
  HANDLE nQv3MutexCancel;    // the job's Cancel mutex, or null
  DWORD openCount;           // OpenPort calls not yet closed by ClosePort; under MonitorLock.
                             // A port that is open or in a job is never deleted.
  LPWSTR aliasTarget;        // owned copy of the target the port's alias stands defined
                             // for by this port, or null; only that definition is removed
} PortEntry;
