// Finding the monitor that a configuration request, AddPortExW or DeletePortW is for, and
// the configuration handles that OpenPrinterW hands out. The lookups' callers hold the
// spooler's lock, and the slots found stay valid while they hold it.
#pragma once

#include "spooler/spooler_state.h"

namespace hcy::spooler {

// The held monitor named `name` (compared without regard to case), or null.
MonitorSlot* FindHeldMonitor(LPCWSTR name);

// The first held monitor (in registry order) that lists port `port` (compared without
// regard to case), or null. A monitor whose enumeration fails lists nothing here.
MonitorSlot* FindPortMonitor(LPCWSTR port);

// ---- Configuration handles ---------------------------------------------------------------
// Whether an OpenPrinterW name asks for a configuration handle: its part after the first
// comma starts with "XcvMonitor " or "XcvPort " (exactly so, in that letter case).
bool IsXcvObjectName(LPCWSTR name);

// OpenPrinterW of such a name, "[server],XcvMonitor <monitor>" or "[server],XcvPort <port>".
// The monitor's XcvOpenPort receives the port name for XcvPort and the empty string for
// XcvMonitor, and the access granted here: defaults->DesiredAccess with the generic rights
// mapped to the server's rights, or SERVER_ACCESS_ENUMERATE when null defaults or 0 ask for
// nothing. FALSE (the handle set to null) with the last error: ERROR_INVALID_PARAMETER for
// a null argument, ERROR_INVALID_NAME for another server, ERROR_SERVICE_NOT_ACTIVE when the
// spooler is not running, ERROR_ACCESS_DENIED when SERVER_ACCESS_ADMINISTER is asked by a
// caller who is not the administrator, ERROR_INVALID_PRINTER_NAME for an empty, unknown
// monitor or a port no monitor lists, ERROR_NOT_SUPPORTED for "Local Port", its ports or a
// monitor without the channel, or the monitor's own error.
BOOL OpenXcvHandle(LPCWSTR name, const PRINTER_DEFAULTSW* defaults, HANDLE* handle);

// Whether `handle` is an open configuration handle.
bool IsXcvHandle(HANDLE handle);

// ClosePrinter of a configuration handle: the monitor's XcvClosePort and its result; the
// handle is closed in any case, without the monitor when the spooler no longer holds it.
// FALSE with ERROR_INVALID_HANDLE for a handle that is not open.
BOOL CloseXcvHandle(HANDLE handle);

// Runs `command` once through a configuration handle on monitor `slot` itself (object "")
// with access `granted`, closed again at once, as XcvDataW runs it (a "DeletePort" closes
// the host's own handle of that port first). FALSE with the last error when the channel
// cannot be opened (ERROR_NOT_SUPPORTED for a monitor without one); TRUE with the monitor's
// result code in *status otherwise. Callers hold the spooler's lock.
BOOL SendMonitorCommand(MonitorSlot* slot, LPCWSTR command, PBYTE input, DWORD inputSize, ACCESS_MASK granted,
                        DWORD* status);

}  // namespace hcy::spooler
