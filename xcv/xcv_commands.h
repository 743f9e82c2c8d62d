// The nine configuration commands that XcvDataPort dispatches by name.
//
// Each takes the arguments of XcvCommandFunction and returns a Win32 code, 0 for success.
// Port and device names are terminated UTF-16 text at the start of the input; a text
// without a terminator within the input size is refused with ERROR_INVALID_PARAMETER and
// nothing is done, so no command reads past its input. The four
// administrative commands (ConfigureLPTPortCommandOK, AddPort, DeletePort,
// SetDefaultCommConfig) answer ERROR_ACCESS_DENIED before they look at anything else when
// the handle lacks SERVER_ACCESS_ADMINISTER. A command whose output is too small answers
// ERROR_INSUFFICIENT_BUFFER and reports the bytes it needs.
#pragma once

#include "xcv/xcv_handles.h"

// Bytes of the set-up library's file name that "MonitorUI" reports, terminator included.
#define MONITOR_UI_NAME_BYTES 36u
// Bytes of a whole COMMCONFIG record.
#define COMM_CONFIG_BYTES 52u

// The file name of the monitor's set-up library, "zolDriveruiCL.dll"; needs 36 bytes.
DWORD XcvMonitorUI(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                   XcvEntry* entry);
// Stores the input text unchanged as the transmission retry time-out.
DWORD XcvConfigureLPTPortCommandOK(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                                   PDWORD needed, XcvEntry* entry);
// Adds the port named by the input, whose size must be exactly the name's with its
// terminator (else ERROR_INVALID_PARAMETER), to the list and the store. A name the
// start-up load would skip (IsLoadablePortName): ERROR_INVALID_NAME. A name any
// monitor of the local spooler lists: ERROR_ALREADY_EXISTS. A store failure takes the
// port out of the list again and answers the store's code.
DWORD XcvAddPort(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                 XcvEntry* entry);
// Deletes the port named by the input (any letter case) from the list and the store,
// releasing a device it still holds. No such port: ERROR_FILE_NOT_FOUND. A port that is
// open or in a job: ERROR_BUSY, nothing changed.
DWORD XcvDeletePort(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                    XcvEntry* entry);
// Whether the local spooler lists the port named by the input, as a 32-bit boolean;
// needs 4 bytes.
DWORD XcvPortExists(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                    XcvEntry* entry);
// 0 when the input names a usable port: a COM or LPT name, "FILE:", or a file path that
// can be opened for writing as the caller (a file created only for the test is deleted
// again). Otherwise the open's code.
DWORD XcvPortIsValid(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                     XcvEntry* entry);
// The retry time-out in seconds as a 32-bit value; needs 4 bytes.
DWORD XcvGetTransmissionRetryTimeout(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                                     PDWORD needed, XcvEntry* entry);
// Stores the input COMMCONFIG as the defaults of the device the handle was opened on
// (its name without a trailing colon). An input that is null, shorter than its dwSize
// field, or shorter than the size that field states: ERROR_INVALID_PARAMETER, and nothing
// past the input is read.
DWORD XcvSetDefaultCommConfig(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                              PDWORD needed, XcvEntry* entry);
// The default COMMCONFIG of the device named by the input, unchanged; needs 52 bytes.
DWORD XcvGetDefaultCommConfig(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                              PDWORD needed, XcvEntry* entry);
