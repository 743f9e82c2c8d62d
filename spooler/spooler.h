// The spooler host: the Linux stand-in for the print spooler service, run inside the
// process that uses it (the command line, tests, benchmarks). It keeps the monitors
// registered under HKLM\SYSTEM\CurrentControlSet\Control\Print\Monitors\<name> (value
// "Driver", a library file name in the system folder C:\Windows\System32), hands each one
// its MONITORINIT with the registry callbacks, and answers the spooler functions of
// platform/win_spooler.h (EnumPortsW, ...).
#pragma once

#include "platform/platform.h"

extern "C" {

#define SPOOLER_MONITORS_KEY u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors"

// Loads and initialises every registered monitor, in the order the registry lists them.
// A monitor that cannot be loaded or initialised is not held; its error is kept (see
// SpoolerMonitorError). FALSE only when the spooler cannot run at all (no machine root, a
// malformed registry), with the last error set. Calling it again while running fails
// with ERROR_BUSY.
BOOL SpoolerStart(void);
// Calls Shutdown on every monitor held, frees their MONITORINIT and unloads the libraries.
void SpoolerStop(void);

// Registers monitor `name` with the library file `driver` (a file name in the system folder)
// in the registry, as a monitor installer does. Returns a Win32 error code.
LONG SpoolerInstallMonitor(LPCWSTR name, LPCWSTR driver);

// The monitors that SpoolerStart found registered, held or not.
DWORD SpoolerMonitorCount(void);
// Describes monitor `index`: its name, and when it is held its table and monitor handle
// (otherwise null). FALSE for an index out of range.
BOOL SpoolerGetMonitor(DWORD index, LPCWSTR* name, const MONITOR2** table, HANDLE* monitor);
// The Win32 error that kept monitor `index` from being held, or 0.
DWORD SpoolerMonitorError(DWORD index);

// A MONITORINIT as SpoolerStart builds it for monitor `name` (registry root
// Monitors\<name>, created when missing), for tests that call a monitor's
// InitializePrintMonitor2 themselves. FALSE with the last error set when the key cannot be
// opened. Free it with SpoolerFreeMonitorInit.
BOOL SpoolerCreateMonitorInit(LPCWSTR name, MONITORINIT** init);
void SpoolerFreeMonitorInit(MONITORINIT* init);

// ---- Test hooks -----------------------------------------------------------------------
// Makes registry callback `callback` ("fpCreateKey", "fpEnumValue", ...) return `error`
// on its nth call from now (1 = the next) and, with `andEveryLater`, on every later call;
// nth 0 removes that callback's failure. A failing call does not reach the registry and
// answers before the caller's spooler handle is checked. FALSE for an unknown callback
// name.
BOOL SpoolerTestFailRegistryCallback(const char* callback, LONG error, DWORD nth, BOOL andEveryLater);
// Removes every injected failure.
void SpoolerTestClearFailures(void);
// Calls of `callback` since the spooler library was loaded, refused and failed ones
// included.
DWORD SpoolerTestRegistryCallbackCount(const char* callback);

}  // extern "C"
