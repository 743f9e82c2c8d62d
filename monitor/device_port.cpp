#include "monitor/device_port.h"

#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "common/open_handle.h"
#include "monitor/monitor_globals.h"
#include "monitor/monitor_operations.h"
#include "monitor/port_list.h"
#include "monitor/port_store.h"
#include "monitor/record_handles.h"

namespace {

// Characters of every work buffer of the device step, terminator included.
const DWORD kWorkChars = MAX_PATH;

const WCHAR kSpoolerPipePrefix[] = HCY_TEXT("\\Device\\NamedPipe\\Spooler\\");
const WCHAR kAliasPrefix[] = HCY_TEXT("NONSPOOLED_");
const WCHAR kDevicePathPrefix[] = HCY_TEXT("\\\\.\\NONSPOOLED_");

const DWORD kMillisecondsPerSecond = 1000;

WCHAR AsciiUpper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

// TRUE when `name` begins with the three upper-case letters `prefix`, in any letter case,
// and ends with a colon.
BOOL HasPrefixAndColon(LPCWSTR name, LPCWSTR prefix) {
  if (name == nullptr) return FALSE;
  for (int i = 0; i < 3; ++i) {
    if (AsciiUpper(name[i]) != prefix[i]) return FALSE;  // also stops at the terminator
  }
  DWORD length = 0;
  if (BoundedLength(name, BOUNDED_MAX_CAPACITY, &length) != 0) return FALSE;
  return name[length - 1] == u':';
}

// A new zero-filled work buffer holding `prefix` + `name` with one final colon removed.
// Null when memory runs out or the text does not fit (the last error tells which).
LPWSTR BuildWorkName(LPCWSTR prefix, LPCWSTR name) {
  LPWSTR buffer = static_cast<LPWSTR>(AllocZeroed(kWorkChars * sizeof(WCHAR)));
  if (buffer == nullptr) return nullptr;
  if (JoinStrings(buffer, kWorkChars, prefix, name, static_cast<LPCWSTR>(nullptr)) != ERROR_SUCCESS) {
    FreeBlock(buffer);
    return nullptr;
  }
  StripTrailingColon(buffer);
  return buffer;
}

// The blocks the device step takes; every one is released before the step returns, except
// `firstTarget` when the port keeps it.
struct DeviceWork {
  LPWSTR dosName;
  LPWSTR targets;
  LPWSTR firstTarget;
  LPWSTR pipePath;
  LPWSTR alias;
  LPWSTR devicePath;
};

void ReleaseWork(DeviceWork* work) {
  FreeBlock(work->dosName);
  FreeBlock(work->targets);
  FreeBlock(work->firstTarget);
  FreeBlock(work->pipePath);
  FreeBlock(work->alias);
  FreeBlock(work->devicePath);
}

// Whether the calling thread impersonates a client. The last error is kept.
BOOL ThreadImpersonates() {
  DWORD error = GetLastError();
  HANDLE token = nullptr;
  BOOL impersonates = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  if (impersonates) {
    CloseHandle(token);
  } else {
    // Only a thread that certainly has no token counts as not impersonating.
    impersonates = GetLastError() != ERROR_NO_TOKEN;
  }
  SetLastError(error);
  return impersonates;
}

// Takes up the client's impersonation that RevertToPrinterSelf ended; a null client (the
// thread impersonated nobody) leaves the thread as it is.
void ResumeClient(HANDLE client) {
  if (client != nullptr) ImpersonatePrinterClient(client);
}

// Resumes the client's impersonation and releases the work, keeping the last error that
// explains the failure.
BOOL FailAsSpooler(HANDLE client, DeviceWork* work) {
  DWORD error = GetLastError();
  ResumeClient(client);
  ReleaseWork(work);
  SetLastError(error);
  return FALSE;
}

// Removes the alias again after the device step failed, keeping the failure's error.
BOOL FailAfterAlias(PortEntry* port, DeviceWork* work) {
  DWORD error = GetLastError();
  RemovePortAlias(port);
  ReleaseWork(work);
  SetLastError(error);
  return FALSE;
}

// The first target of the list `targets` (`stored` characters, both final terminators
// included) that is not the spooler's own pipe for the port; the closing empty string
// when every target is that pipe.
LPCWSTR ChooseTarget(LPCWSTR targets, DWORD stored, LPCWSTR pipePath) {
  LPCWSTR end = targets + stored;
  LPCWSTR target = targets;
  while (target < end && *target != 0 && lstrcmpiW(target, pipePath) == 0) {
    target += lstrlenW(target) + 1;
  }
  return target < end ? target : end - 1;
}

// Applies the port's stored serial-line definition and the COM time-outs. Only a device
// whose state can be read counts as configured.
void ConfigureComDevice(PortEntry* port) {
  DCB state = {};
  state.DCBlength = sizeof(DCB);
  if (!GetCommState(port->hDevice, &state)) return;
  COMMTIMEOUTS timeouts = {};
  GetCommTimeouts(port->hDevice, &timeouts);  // a failure leaves the zero-filled record

  LPWSTR definition = nullptr;
  if (ReadPortValue(port->name, &definition)) {
    // A definition the platform refuses leaves the state as the device reported it.
    DCB built = state;
    if (BuildCommDCBW(definition, &built)) state = built;
    FreeBlock(definition);
  }
  SetCommState(port->hDevice, &state);
  timeouts.ReadIntervalTimeout = COM_READ_INTERVAL_TIMEOUT_MS;
  timeouts.ReadTotalTimeoutConstant = COM_READ_TOTAL_TIMEOUT_CONSTANT_MS;
  timeouts.WriteTotalTimeoutMultiplier = COM_WRITE_TOTAL_TIMEOUT_MULTIPLIER_MS;
  timeouts.WriteTotalTimeoutConstant = COM_WRITE_TOTAL_TIMEOUT_CONSTANT_MS;
  SetCommTimeouts(port->hDevice, &timeouts);
  port->flags |= PORT_FLAG_COMM_DEVICE;
}

// Gives an LPT device the transmission retry time-out as its write time-out.
void ConfigureLptDevice(PortEntry* port) {
  COMMTIMEOUTS timeouts = {};
  if (!GetCommTimeouts(port->hDevice, &timeouts)) return;
  DWORD seconds = DEFAULT_RETRY_TIMEOUT_SECONDS;
  ReadRetryTimeout(&seconds);
  // A time-out too long for 32-bit milliseconds waits as long as the device allows.
  timeouts.WriteTotalTimeoutConstant =
      seconds > MAXDWORD / kMillisecondsPerSecond ? MAXDWORD : seconds * kMillisecondsPerSecond;
  SetCommTimeouts(port->hDevice, &timeouts);
  port->flags |= PORT_FLAG_COMM_DEVICE;
}

// Removes the definition of `alias` that the port made, found by its exact target, so
// that a definition of the same name that anyone else made, earlier or later, stays. The
// caller runs as the spooler itself.
void RemoveOwnAlias(PortEntry* port, LPCWSTR alias) {
  if (port->aliasTarget == nullptr) return;
  DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH, alias,
                   port->aliasTarget);
  FreeBlock(port->aliasTarget);
  port->aliasTarget = nullptr;
}

}  // namespace

BOOL IsComPortName(LPCWSTR name) { return HasPrefixAndColon(name, HCY_TEXT("COM")); }

BOOL IsLptPortName(LPCWSTR name) { return HasPrefixAndColon(name, HCY_TEXT("LPT")); }

void StripTrailingColon(LPWSTR name) {
  DWORD length = 0;
  if (name == nullptr || BoundedLength(name, BOUNDED_MAX_CAPACITY, &length) != 0 || length == 0) return;
  if (name[length - 1] == u':') name[length - 1] = 0;
}

void RemovePortAlias(PortEntry* port) {
  if (port->aliasTarget == nullptr) return;
  LPWSTR alias = BuildWorkName(kAliasPrefix, port->name);
  if (alias == nullptr) return;
  // The alias was defined as the spooler itself; it is removed the same way.
  HANDLE client = RevertToPrinterSelf();
  RemoveOwnAlias(port, alias);
  if (client != nullptr) ImpersonatePrinterClient(client);
  FreeBlock(alias);
}

BOOL OpenPortDevice(PortEntry* port) {
  // A COM device stays open from one job to the next.
  if (IsComPortName(port->name) && IsOpenHandle(port->hDevice)) return TRUE;

  // The DOS-device work is the spooler's own. The spooler opens its ports in its own name,
  // impersonating nobody: RevertToPrinterSelf then has no client to leave and answers null,
  // and the thread already runs as the spooler. Only a client that cannot be left fails.
  HANDLE client = RevertToPrinterSelf();
  if (client == nullptr && ThreadImpersonates()) return FALSE;

  DeviceWork work = {};
  work.dosName = BuildWorkName(HCY_TEXT(""), port->name);
  if (work.dosName == nullptr) return FailAsSpooler(client, &work);
  work.targets = static_cast<LPWSTR>(AllocZeroed(kWorkChars * sizeof(WCHAR)));
  if (work.targets == nullptr) return FailAsSpooler(client, &work);
  DWORD stored = QueryDosDeviceW(work.dosName, work.targets, kWorkChars);
  if (stored == 0) {
    // No DOS device: the normal case of the monitor's own ports. Nothing is opened.
    ResumeClient(client);
    ReleaseWork(&work);
    return TRUE;
  }
  work.firstTarget = DuplicateString(work.targets);
  if (work.firstTarget == nullptr) return FailAsSpooler(client, &work);
  work.pipePath = BuildWorkName(kSpoolerPipePrefix, port->name);
  if (work.pipePath == nullptr) return FailAsSpooler(client, &work);
  LPCWSTR target = ChooseTarget(work.targets, stored, work.pipePath);
  work.alias = BuildWorkName(kAliasPrefix, port->name);
  if (work.alias == nullptr) return FailAsSpooler(client, &work);

  // The port's own earlier definition goes, so that repeated opens do not stack up.
  RemoveOwnAlias(port, work.alias);
  LPWSTR aliasTarget = DuplicateString(target);
  if (aliasTarget == nullptr) return FailAsSpooler(client, &work);
  // An empty target (every target was the spooler's pipe) defines nothing; the open below
  // then fails.
  BOOL defined = DefineDosDeviceW(DDD_RAW_TARGET_PATH, work.alias, target);
  DWORD defineError = GetLastError();
  if (defined) {
    port->aliasTarget = aliasTarget;
  } else {
    FreeBlock(aliasTarget);
  }

  // The device itself is opened as the client (as the spooler when there is none).
  ResumeClient(client);

  work.devicePath = BuildWorkName(kDevicePathPrefix, port->name);
  if (work.devicePath == nullptr) return FailAfterAlias(port, &work);

  // A device still open from an earlier open (an LPT port) holds the share mode the new
  // open needs, and its handle would be lost: it is closed first.
  if (IsOpenHandle(port->hDevice)) CloseHandle(port->hDevice);
  port->hDevice = INVALID_HANDLE_VALUE;
  // Only the port's own definition is opened: without it the alias may stand for a device
  // that someone else defined.
  if (defined) {
    port->hDevice = CreateFileW(work.devicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  } else {
    SetLastError(defineError);
  }
  if (port->hDevice == INVALID_HANDLE_VALUE) return FailAfterAlias(port, &work);

  port->flags |= PORT_FLAG_DEVICE_OPENED;
  SetEndOfFile(port->hDevice);  // empties a file target; a device ignores it
  if (IsComPortName(port->name)) {
    ConfigureComDevice(port);
  } else if (IsLptPortName(port->name)) {
    ConfigureLptDevice(port);
  }

  FreeBlock(port->deviceTarget);
  port->deviceTarget = work.firstTarget;
  work.firstTarget = nullptr;
  ReleaseWork(&work);
  return TRUE;
}

BOOL WINAPI OpenPort(HANDLE hMonitor, LPWSTR pName, PHANDLE pHandle) {
  MonitorContext* monitor = static_cast<MonitorContext*>(hMonitor);
  if (!IsMonitorHandle(monitor)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (pName == nullptr || pHandle == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  // Held across the lookup and the whole device step, so opens run one at a time and the
  // record cannot be deleted meanwhile.
  EnterCriticalSection(&MonitorLock);
  PortEntry* port = FindPortEntry(monitor->ports, pName);
  BOOL opened = port != nullptr && OpenPortDevice(port);
  if (opened) {
    // A device that is neither a configured COM nor LPT port is not kept open.
    if ((port->flags & PORT_FLAG_DEVICE_OPENED) && !(port->flags & PORT_FLAG_COMM_DEVICE)) {
      if (IsOpenHandle(port->hDevice)) CloseHandle(port->hDevice);
      port->hDevice = INVALID_HANDLE_VALUE;
      RemovePortAlias(port);
    }
    ++port->openCount;
    *pHandle = port;
  }
  LeaveCriticalSection(&MonitorLock);
  return opened;
}

BOOL WINAPI ReadPort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuffer, LPDWORD pcbRead) {
  PortEntry* port = static_cast<PortEntry*>(hPort);
  HANDLE device = INVALID_HANDLE_VALUE;
  if (port != nullptr) {
    EnterCriticalSection(&MonitorLock);
    if (port->flags & PORT_FLAG_COMM_DEVICE) device = port->hDevice;
    LeaveCriticalSection(&MonitorLock);
  }
  if (!IsOpenHandle(device)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return ReadFile(device, pBuffer, cbBuffer, pcbRead, nullptr);
}

BOOL WINAPI ClosePort(HANDLE hPort) {
  PortEntry* port = static_cast<PortEntry*>(hPort);
  if (port == nullptr) return TRUE;
  // An open COM or LPT device stays open, with its alias, for the next job.
  EnterCriticalSection(&MonitorLock);
  FreeBlock(port->deviceTarget);
  port->deviceTarget = nullptr;
  if (port->openCount > 0) --port->openCount;
  LeaveCriticalSection(&MonitorLock);
  return TRUE;
}
