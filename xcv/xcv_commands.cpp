#include "xcv/xcv_commands.h"

#include <string.h>

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "common/open_handle.h"
#include "monitor/device_port.h"
#include "monitor/monitor_globals.h"
#include "monitor/port_list.h"
#include "monitor/port_names.h"
#include "monitor/port_store.h"
#include "xcv/spooler_port_exists.h"

namespace {

const WCHAR kSetupLibraryName[] = HCY_TEXT("zolDriveruiCL.dll");
const WCHAR kFilePortName[] = HCY_TEXT("FILE:");
const DWORD kBooleanBytes = sizeof(DWORD);

static_assert(sizeof(kSetupLibraryName) == MONITOR_UI_NAME_BYTES, "the reported size is the name's");
static_assert(sizeof(COMMCONFIG) == COMM_CONFIG_BYTES, "COMMCONFIG is the platform's 52-byte record");

BOOL IsAdministrator(const XcvEntry* entry) { return (entry->grantedAccess & SERVER_ACCESS_ADMINISTER) != 0; }

void ReportNeeded(PDWORD needed, DWORD bytes) {
  if (needed != nullptr) *needed = bytes;
}

// The input as text when a terminator lies within its `inputSize` bytes, otherwise null:
// no command reads its input past that size.
LPCWSTR InputText(PBYTE input, DWORD inputSize) {
  LPCWSTR text = reinterpret_cast<LPCWSTR>(input);
  DWORD length = 0;
  if (input == nullptr || BoundedLength(text, inputSize / sizeof(WCHAR), &length) != S_OK) return nullptr;
  return text;
}

void WriteDword(PBYTE output, DWORD value) { memcpy(output, &value, sizeof(value)); }

// Releases the device a port keeps between jobs (a COM or LPT device and its alias). Only
// for a port that is neither open nor in a job; the caller holds MonitorLock.
void ReleasePortDevice(PortEntry* port) {
  if (IsOpenHandle(port->hDevice)) CloseHandle(port->hDevice);
  port->hDevice = INVALID_HANDLE_VALUE;
  RemovePortAlias(port);
  FreeBlock(port->deviceTarget);
  port->deviceTarget = nullptr;
}

}  // namespace

DWORD XcvMonitorUI(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                   XcvEntry* entry) {
  (void)input;
  (void)inputSize;
  (void)entry;
  ReportNeeded(needed, MONITOR_UI_NAME_BYTES);
  if (outputSize < MONITOR_UI_NAME_BYTES) return ERROR_INSUFFICIENT_BUFFER;
  if (output == nullptr) return ERROR_INVALID_PARAMETER;
  BoundedCopy(reinterpret_cast<LPWSTR>(output), outputSize / sizeof(WCHAR), kSetupLibraryName);
  return ERROR_SUCCESS;
}

DWORD XcvConfigureLPTPortCommandOK(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                                   PDWORD needed, XcvEntry* entry) {
  (void)output;
  (void)outputSize;
  (void)needed;
  if (!IsAdministrator(entry)) return ERROR_ACCESS_DENIED;
  LPCWSTR text = InputText(input, inputSize);
  if (text == nullptr) return ERROR_INVALID_PARAMETER;
  return WriteRetryTimeout(text);
}

DWORD XcvAddPort(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                 XcvEntry* entry) {
  (void)output;
  (void)outputSize;
  (void)needed;
  if (!IsAdministrator(entry)) return ERROR_ACCESS_DENIED;
  // The name must fill the input exactly.
  LPCWSTR name = InputText(input, inputSize);
  if (name == nullptr || (static_cast<ULONGLONG>(lstrlenW(name)) + 1) * sizeof(WCHAR) != inputSize) {
    return ERROR_INVALID_PARAMETER;
  }
  // A name the start-up load would skip could never be listed or deleted again.
  if (!IsLoadablePortName(name)) return ERROR_INVALID_NAME;

  DWORD error = 0;
  BOOL exists = SpoolerPortExists(nullptr, name, &error);
  if (error != 0) return error;
  if (exists) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return ERROR_ALREADY_EXISTS;
  }
  if (CreatePortEntry(entry->monitor, name) == nullptr) return GetLastError();
  if (WritePortValue(name)) return ERROR_SUCCESS;
  // List and store stay in step: the port leaves the list again.
  error = GetLastError();
  EnterCriticalSection(&MonitorLock);
  DeletePortEntryByName(entry->monitor, name);
  LeaveCriticalSection(&MonitorLock);
  return error;
}

DWORD XcvDeletePort(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                    XcvEntry* entry) {
  (void)output;
  (void)outputSize;
  (void)needed;
  if (!IsAdministrator(entry)) return ERROR_ACCESS_DENIED;
  LPCWSTR name = InputText(input, inputSize);
  if (name == nullptr) return ERROR_INVALID_PARAMETER;

  // Held across the list and the store, so no open can take the port meanwhile.
  EnterCriticalSection(&MonitorLock);
  PortEntry* port = FindPortEntry(entry->monitor->ports, name);
  DWORD result = ERROR_SUCCESS;
  if (port == nullptr) {
    result = ERROR_FILE_NOT_FOUND;
  } else if (port->openCount != 0 || (port->flags & PORT_FLAG_IN_JOB)) {
    // The record is the spooler's port handle while the port is open or in a job.
    result = ERROR_BUSY;
  } else {
    ReleasePortDevice(port);
    DeletePortEntryByName(entry->monitor, name);
    DeletePortValue(name);
  }
  LeaveCriticalSection(&MonitorLock);
  return result;
}

DWORD XcvPortExists(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                    XcvEntry* entry) {
  (void)entry;
  ReportNeeded(needed, kBooleanBytes);
  if (outputSize < kBooleanBytes) return ERROR_INSUFFICIENT_BUFFER;
  LPCWSTR name = InputText(input, inputSize);
  if (name == nullptr || output == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD error = 0;
  BOOL exists = SpoolerPortExists(nullptr, name, &error);
  if (error != 0) return error;
  WriteDword(output, exists ? 1u : 0u);
  return ERROR_SUCCESS;
}

DWORD XcvPortIsValid(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize, PDWORD needed,
                     XcvEntry* entry) {
  (void)output;
  (void)outputSize;
  (void)needed;
  (void)entry;
  LPCWSTR name = InputText(input, inputSize);
  if (name == nullptr) return ERROR_INVALID_PARAMETER;
  if (IsComPortName(name) || IsLptPortName(name) || lstrcmpiW(name, kFilePortName) == 0) {
    return ERROR_SUCCESS;
  }

  // Any other name is a file path, tried as the caller.
  LPWSTR path = DuplicateString(name);
  if (path == nullptr) return ERROR_FILE_NOT_FOUND;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A file made only for this test disappears with its handle. Delete-on-close needs
    // delete access, which is asked for outright (Windows' CreateFileW adds it itself).
    file = CreateFileW(path, GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  DWORD result = ERROR_SUCCESS;
  if (file == INVALID_HANDLE_VALUE) {
    result = GetLastError();
  } else {
    CloseHandle(file);
  }
  FreeBlock(path);
  return result;
}

DWORD XcvGetTransmissionRetryTimeout(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                                     PDWORD needed, XcvEntry* entry) {
  (void)input;
  (void)inputSize;
  (void)entry;
  ReportNeeded(needed, sizeof(DWORD));
  if (outputSize < sizeof(DWORD)) return ERROR_INSUFFICIENT_BUFFER;
  if (output == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD seconds = DEFAULT_RETRY_TIMEOUT_SECONDS;
  ReadRetryTimeout(&seconds);
  WriteDword(output, seconds);
  return ERROR_SUCCESS;
}

DWORD XcvSetDefaultCommConfig(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                              PDWORD needed, XcvEntry* entry) {
  (void)output;
  (void)outputSize;
  (void)needed;
  if (!IsAdministrator(entry)) return ERROR_ACCESS_DENIED;
  // The record states its own size; it must lie within the input.
  DWORD statedSize = 0;
  if (input == nullptr || inputSize < sizeof(statedSize)) return ERROR_INVALID_PARAMETER;
  memcpy(&statedSize, input, sizeof(statedSize));
  if (statedSize > inputSize) return ERROR_INVALID_PARAMETER;

  // The device is the handle's port, named without its colon.
  LPWSTR copy = nullptr;
  LPCWSTR device = entry->name;
  DWORD length = 0;
  if (BoundedLength(device, BOUNDED_MAX_CAPACITY, &length) == 0 && length > 0 && device[length - 1] == u':') {
    copy = DuplicateString(device);
    if (copy == nullptr) return GetLastError();
    StripTrailingColon(copy);
    device = copy;
  }

  // Serial defaults are the spooler's own settings.
  HANDLE client = RevertToPrinterSelf();
  if (client == nullptr) {
    DWORD error = GetLastError();
    FreeBlock(copy);
    return error;
  }
  DWORD result = SetDefaultCommConfigW(device, reinterpret_cast<LPCOMMCONFIG>(input), statedSize)
                     ? static_cast<DWORD>(ERROR_SUCCESS)
                     : GetLastError();
  ImpersonatePrinterClient(client);
  FreeBlock(copy);
  return result;
}

DWORD XcvGetDefaultCommConfig(PBYTE input, DWORD inputSize, PBYTE output, DWORD outputSize,
                              PDWORD needed, XcvEntry* entry) {
  (void)entry;
  if (outputSize < COMM_CONFIG_BYTES) {
    ReportNeeded(needed, COMM_CONFIG_BYTES);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  LPCWSTR device = InputText(input, inputSize);
  if (device == nullptr || output == nullptr) return ERROR_INVALID_PARAMETER;
  LPCOMMCONFIG config = reinterpret_cast<LPCOMMCONFIG>(output);
  config->dwProviderSubType = PST_RS232;
  // The platform updates the size in place; without a place to report it, a local one.
  DWORD size = outputSize;
  PDWORD sizePlace = needed != nullptr ? needed : &size;
  *sizePlace = outputSize;
  if (!GetDefaultCommConfigW(device, config, sizePlace)) return GetLastError();
  return ERROR_SUCCESS;
}
