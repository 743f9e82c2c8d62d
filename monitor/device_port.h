// Opening, reading and closing the monitor's ports, and the device step behind the open.
//
// The monitor's own ports are no DOS devices: OpenPort finds the record and opens
// nothing. A port whose name (without its trailing colon) is a DOS device is opened
// through the private alias "NONSPOOLED_" + name, defined for the device's real target so
// that the open reaches the hardware past the spooler's own redirection of the name. COM
// and LPT devices are configured and stay open from one job to the next; any other device
// (a file, say) is opened, emptied and closed again within OpenPort.
//
// OpenPort, ReadPort and ClosePort are the MONITOR2 operations of that name
// (monitor/monitor_operations.h).
#pragma once

#include "monitor/monitor_types.h"

// Time-outs, in milliseconds, that the open sets on a COM device; the fields not named
// keep what the device reported.
#define COM_READ_INTERVAL_TIMEOUT_MS 200u
#define COM_READ_TOTAL_TIMEOUT_CONSTANT_MS 5000u
#define COM_WRITE_TOTAL_TIMEOUT_MULTIPLIER_MS 0u
#define COM_WRITE_TOTAL_TIMEOUT_CONSTANT_MS 30000u

// Gives `port` its device when its name is a DOS device: defines the alias (as the
// spooler itself), opens it as the caller, empties a file target, and configures a COM or
// LPT device. TRUE when the port may be used: its device is open, or it has none. A COM
// port whose device is already open is taken as it is. FALSE when the thread cannot leave
// its impersonation, memory runs out, a name does not fit, or the device cannot be opened;
// the alias is then removed again and `hDevice` is INVALID_HANDLE_VALUE. The caller holds
// MonitorLock. The thread's impersonation is always resumed before it returns.
BOOL OpenPortDevice(PortEntry* port);

// Removes the definition of the port's alias that the port itself made and has not
// removed yet (matched by its exact target), as the spooler itself. A definition of the
// same name that anyone else made stays. Nothing is done when the port has no definition
// of its own standing or the alias name does not fit into 260 characters.
void RemovePortAlias(PortEntry* port);

// TRUE when `name` begins with "COM" (any letter case) and ends with a colon.
BOOL IsComPortName(LPCWSTR name);
// TRUE when `name` begins with "LPT" (any letter case) and ends with a colon.
BOOL IsLptPortName(LPCWSTR name);
// Removes one final colon of a non-empty `name`.
void StripTrailingColon(LPWSTR name);
