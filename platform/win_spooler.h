// The print spooler's side of the port-monitor contract: the records it exchanges with a
// monitor and the spooler functions a monitor may call. The spooler library (spooler/)
// implements the functions on Linux.
#pragma once

#include "win_types.h"

extern "C" {

// ---- Records a monitor fills for EnumPorts -----------------------------------------------
typedef struct _PORT_INFO_1W {
  LPWSTR pName;
} PORT_INFO_1W, *PPORT_INFO_1W, *LPPORT_INFO_1W;

typedef struct _PORT_INFO_2W {
  LPWSTR pPortName;
  LPWSTR pMonitorName;
  LPWSTR pDescription;
  DWORD fPortType;
  DWORD Reserved;
} PORT_INFO_2W, *PPORT_INFO_2W, *LPPORT_INFO_2W;

#define PORT_TYPE_WRITE 0x0001u
#define PORT_TYPE_READ 0x0002u
#define PORT_TYPE_REDIRECTED 0x0004u
#define PORT_TYPE_NET_ATTACHED 0x0008u

// ---- Registry callbacks the spooler hands a monitor ---------------------------------------
// Every callback takes the key first and the spooler's handle last, and returns a Win32
// error code.
typedef struct _MONITORREG {
  DWORD cbSize;
  LONG(WINAPI* fpCreateKey)(HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                            PSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult,
                            PDWORD pdwDisposition, HANDLE hSpooler);
  LONG(WINAPI* fpOpenKey)(HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult,
                          HANDLE hSpooler);
  LONG(WINAPI* fpCloseKey)(HANDLE hcKey, HANDLE hSpooler);
  LONG(WINAPI* fpDeleteKey)(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler);
  LONG(WINAPI* fpEnumKey)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName,
                          PFILETIME pftLastWriteTime, HANDLE hSpooler);
  LONG(WINAPI* fpQueryInfoKey)(HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues,
                               PDWORD pcbValue, PDWORD pcbData, PDWORD pcbSecurityDescriptor,
                               PFILETIME pftLastWriteTime, HANDLE hSpooler);
  LONG(WINAPI* fpSetValue)(HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData,
                           DWORD cbData, HANDLE hSpooler);
  LONG(WINAPI* fpDeleteValue)(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler);
  LONG(WINAPI* fpEnumValue)(HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue,
                            PDWORD pTypeCode, PBYTE pData, PDWORD pcbData, HANDLE hSpooler);
  LONG(WINAPI* fpQueryValue)(HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData,
                             PDWORD pcbData, HANDLE hSpooler);
} MONITORREG, *PMONITORREG;

typedef struct _MONITORINIT {
  DWORD cbSize;
  HANDLE hSpooler;
  HANDLE hckRegistryRoot;
  PMONITORREG pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
} MONITORINIT, *PMONITORINIT;

// ---- The table of port operations a monitor returns --------------------------------------
typedef struct _COMMTIMEOUTS COMMTIMEOUTS_FWD;
typedef struct _BIDI_REQUEST_CONTAINER BIDI_REQUEST_CONTAINER_FWD;
typedef struct _BIDI_RESPONSE_CONTAINER BIDI_RESPONSE_CONTAINER_FWD;

typedef struct _MONITOR2 {
  DWORD cbSize;
  BOOL(WINAPI* pfnEnumPorts)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE pPorts,
                             DWORD cbBuf, LPDWORD pcbNeeded, LPDWORD pcReturned);
  BOOL(WINAPI* pfnOpenPort)(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle);
  BOOL(WINAPI* pfnOpenPortEx)(HANDLE hMonitor, HANDLE hMonitorPort, LPWSTR pPortName,
                              LPWSTR pPrinterName, PHANDLE pHandle, struct _MONITOR2* pMonitor2);
  BOOL(WINAPI* pfnStartDocPort)(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level,
                                LPBYTE pDocInfo);
  BOOL(WINAPI* pfnWritePort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten);
  BOOL(WINAPI* pfnReadPort)(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead);
  BOOL(WINAPI* pfnEndDocPort)(HANDLE hPort);
  BOOL(WINAPI* pfnClosePort)(HANDLE hPort);
  BOOL(WINAPI* pfnAddPort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pMonitorName);
  BOOL(WINAPI* pfnAddPortEx)(HANDLE hMonitor, LPWSTR pName, DWORD Level, LPBYTE lpBuffer,
                             LPWSTR lpMonitorName);
  BOOL(WINAPI* pfnConfigurePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnDeletePort)(HANDLE hMonitor, LPWSTR pName, HWND hWnd, LPWSTR pPortName);
  BOOL(WINAPI* pfnGetPrinterDataFromPort)(HANDLE hPort, DWORD ControlID, LPWSTR pValueName,
                                          LPWSTR lpInBuffer, DWORD cbInBuffer,
                                          LPWSTR lpOutBuffer, DWORD cbOutBuffer,
                                          LPDWORD lpcbReturned);
  BOOL(WINAPI* pfnSetPortTimeOuts)(HANDLE hPort, COMMTIMEOUTS_FWD* lpCTO, DWORD reserved);
  BOOL(WINAPI* pfnXcvOpenPort)(HANDLE hMonitor, LPCWSTR pszObject, ACCESS_MASK GrantedAccess,
                               PHANDLE phXcv);
  DWORD(WINAPI* pfnXcvDataPort)(HANDLE hXcv, LPCWSTR pszDataName, PBYTE pInputData,
                                DWORD cbInputData, PBYTE pOutputData, DWORD cbOutputData,
                                PDWORD pcbOutputNeeded);
  BOOL(WINAPI* pfnXcvClosePort)(HANDLE hXcv);
  VOID(WINAPI* pfnShutdown)(HANDLE hMonitor);
  DWORD(WINAPI* pfnSendRecvBidiDataFromPort)(HANDLE hPort, DWORD dwAccessBit, LPCWSTR pAction,
                                             BIDI_REQUEST_CONTAINER_FWD* pReqData,
                                             BIDI_RESPONSE_CONTAINER_FWD** ppResData);
} MONITOR2, *PMONITOR2, *LPMONITOR2;

typedef LPMONITOR2(WINAPI* PFN_InitializePrintMonitor2)(PMONITORINIT pMonitorInit,
                                                         PHANDLE phMonitor);

// ---- Spooler functions a monitor or a client calls -----------------------------------------
// A server argument (pName) null or empty, or "\\" with this machine's name or "localhost",
// means this machine; another server's name gives ERROR_INVALID_NAME. Without the spooler
// running the calls answer ERROR_SERVICE_NOT_ACTIVE unless said otherwise.

// Lists the ports of every monitor the spooler holds, packed as the monitors pack them, then
// the spooler's own local ports ("Local Port"). Without the spooler running only the local
// ports are listed.
BOOL WINAPI EnumPortsW(LPWSTR pName, DWORD Level, LPBYTE pPorts, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned);

typedef struct _MONITOR_INFO_1W {
  LPWSTR pName;
} MONITOR_INFO_1W, *PMONITOR_INFO_1W, *LPMONITOR_INFO_1W;

typedef struct _MONITOR_INFO_2W {
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDLLName;
} MONITOR_INFO_2W, *PMONITOR_INFO_2W, *LPMONITOR_INFO_2W;

// Level 2: registers monitor pName with the library pDLLName (a file name in the system
// folder) and, while the spooler runs, loads and initialises it at once; a monitor that
// cannot be held then is not registered either. Without the spooler running it is only
// registered, and loaded when the spooler starts. pEnvironment null, empty or this
// machine's environment ("Windows x64"). Errors: ERROR_INVALID_LEVEL,
// ERROR_INVALID_PARAMETER, ERROR_INVALID_NAME (a backslash in the name),
// ERROR_INVALID_ENVIRONMENT (1805), ERROR_PRINT_MONITOR_ALREADY_INSTALLED (also for
// "Local Port"), ERROR_MOD_NOT_FOUND (no such library), ERROR_PROC_NOT_FOUND (no
// InitializePrintMonitor2), the monitor's own error when it refuses to start,
// ERROR_ACCESS_DENIED (the caller is not the administrator).
BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors);
// Unregisters monitor pMonitorName and stops holding it; it is shut down and unloaded at
// once unless a job still runs on one of its ports, and then stays loaded, unused, until
// the process ends. ERROR_UNKNOWN_PRINT_MONITOR when there is none,
// ERROR_PRINT_MONITOR_IN_USE while a printer uses one of its ports, ERROR_NOT_SUPPORTED for
// "Local Port", ERROR_INVALID_ENVIRONMENT, ERROR_ACCESS_DENIED.
BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName);
// Levels 1 and 2: "Local Port" (library "localspl.dll") first, then every registered
// monitor in registry order, held or not. Two-call size protocol as EnumPortsW.
BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned);
// The monitor's AddPortEx (level 1: PORT_INFO_1W), called with a null server name; its
// result and last error are the monitor's. ERROR_INVALID_PARAMETER for a null monitor name,
// ERROR_ACCESS_DENIED when the caller is not the administrator, ERROR_INVALID_NAME for a
// monitor the spooler does not hold, ERROR_NOT_SUPPORTED for "Local Port" or a monitor
// without the operation.
BOOL WINAPI AddPortExW(LPWSTR pName, DWORD Level, LPBYTE lpBuffer, LPWSTR lpMonitorName);
// Deletes a port through the configuration channel of the monitor that lists it
// ("DeletePort" on a handle with SERVER_ACCESS_ADMINISTER), as the Windows spooler routes
// it, or through the monitor's DeletePort when it has no channel; a port the spooler holds
// open is closed first and opened again when the monitor keeps it. ERROR_UNKNOWN_PORT when
// no monitor lists it, the monitor's result code when it refuses, ERROR_ACCESS_DENIED when
// the caller is not the administrator, ERROR_NOT_SUPPORTED for the spooler's own ports.
BOOL WINAPI DeletePortW(LPWSTR pName, HWND hWnd, LPWSTR pPortName);
// Sends command pszDataName through a configuration handle (OpenPrinterW of
// ",XcvMonitor NAME" or ",XcvPort NAME"; the monitor's XcvOpenPort is granted
// PRINTER_DEFAULTSW.DesiredAccess with the generic rights mapped to the server's, or
// SERVER_ACCESS_ENUMERATE when it asks for nothing, and OpenPrinterW refuses
// SERVER_ACCESS_ADMINISTER to a caller who is not the administrator with
// ERROR_ACCESS_DENIED; an unknown monitor or a port no monitor lists gives
// ERROR_INVALID_PRINTER_NAME, "Local Port" and its ports ERROR_NOT_SUPPORTED). TRUE when
// the monitor answered, its result code in *pdwStatus (0 for success); FALSE with
// ERROR_INVALID_HANDLE for a handle that is no configuration handle (or whose monitor the spooler no longer holds),
// ERROR_INVALID_PARAMETER for a null command name, needed or status pointer.
BOOL WINAPI XcvDataW(HANDLE hXcv, PCWSTR pszDataName, PBYTE pInputData, DWORD cbInputData, PBYTE pOutputData,
                     DWORD cbOutputData, PDWORD pcbOutputNeeded, PDWORD pdwStatus);

}  // extern "C"
