// AddMonitorW, DeleteMonitorW and EnumMonitorsW: the monitors registered under Monitors,
// and the ones the running host holds.
#include <string.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/caller_rights.h"
#include "spooler/host_folder.h"
#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/jobs.h"
#include "spooler/monitor_slots.h"
#include "spooler/port_handles.h"
#include "spooler/printers.h"
#include "spooler/server_names.h"
#include "spooler/spooler.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {
namespace {

constexpr DWORD kErrorInvalidEnvironment = 1805;
constexpr const WCHAR* kEnvironment = SPOOLER_ENVIRONMENT;
// The library of the local port monitor, which Windows keeps in its local spooler.
constexpr WCHAR kLocalPortLibrary[] = HCY_TEXT("localspl.dll");

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool EnvironmentAccepted(LPCWSTR environment) {
  return !environment || !*environment || lstrcmpiW(environment, kEnvironment) == 0;
}

bool IsLocalPortMonitor(LPCWSTR name) { return lstrcmpiW(name, SPOOLER_LOCAL_PORT_MONITOR) == 0; }

// The slot of monitor `name`, held or not, or null. Callers hold the spooler's lock.
MonitorSlot* FindSlot(LPCWSTR name) {
  for (MonitorSlot& slot : State().monitors) {
    if (lstrcmpiW(slot.name.c_str(), name) == 0) return &slot;
  }
  return nullptr;
}

bool MonitorKeyExists(LPCWSTR name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Takes back a registration whose monitor could not be held: the whole key when the call
// made it, only its "Driver" when the key was there before.
void UndoRegistration(LPCWSTR name, bool keyExisted) {
  if (!keyExisted) {
    UnregisterMonitor(name);
    return;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath(name).c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  RegDeleteValueW(key, HCY_TEXT("Driver"));
  RegCloseKey(key);
}

// Monitors deleted while a job ran in them: loaded, no longer held, kept with their
// MONITORINIT until the process ends. Callers hold the spooler's lock.
std::vector<MonitorSlot>& RetiredMonitors() {
  static std::vector<MonitorSlot>* retired = new std::vector<MonitorSlot>();
  return *retired;
}

// Whether a job that has not ended is on one of `ports`.
bool JobOnPorts(const std::vector<hcy::WideString>& ports) {
  auto& table = Jobs();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  for (const auto& [id, job] : table.jobs) {
    if (job->ended) continue;
    for (const auto& port : ports) {
      if (lstrcmpiW(job->port.c_str(), port.c_str()) == 0) return true;
    }
  }
  return false;
}

// One monitor as EnumMonitorsW lists it.
struct MonitorRecord {
  hcy::WideString name;
  hcy::WideString library;
};

size_t RecordSize(DWORD level) { return level == 1 ? sizeof(MONITOR_INFO_1W) : sizeof(MONITOR_INFO_2W); }

size_t StringBytes(const hcy::WideString& text) { return (text.size() + 1) * sizeof(WCHAR); }

size_t BytesNeeded(DWORD level, const std::vector<MonitorRecord>& records) {
  size_t total = 0;
  for (const auto& record : records) {
    total += RecordSize(level) + StringBytes(record.name);
    if (level == 2) total += StringBytes(kEnvironment) + StringBytes(record.library);
  }
  return total;
}

// Copies one string just below `*end`, moves `*end` down to it and returns its address.
LPWSTR PlaceString(const hcy::WideString& text, BYTE** end) {
  *end -= StringBytes(text);
  memcpy(*end, text.c_str(), StringBytes(text));
  return reinterpret_cast<LPWSTR>(*end);
}

// The records from the start of the buffer, the strings packed downwards from its end.
void LayOut(DWORD level, const std::vector<MonitorRecord>& records, BYTE* buffer, DWORD size) {
  BYTE* cursor = buffer;
  BYTE* end = buffer + size;
  for (const auto& record : records) {
    if (level == 1) {
      MONITOR_INFO_1W info{PlaceString(record.name, &end)};
      memcpy(cursor, &info, sizeof info);
    } else {
      MONITOR_INFO_2W info{};
      info.pName = PlaceString(record.name, &end);
      info.pEnvironment = PlaceString(kEnvironment, &end);
      info.pDLLName = PlaceString(record.library, &end);
      memcpy(cursor, &info, sizeof info);
    }
    cursor += RecordSize(level);
  }
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

// Registers the monitor as a monitor installer does; while the host runs it is also loaded
// and initialised at once, and a monitor that cannot be held is not registered either.
// Without the host the registration alone is made, and the monitor is loaded when the host
// starts.
extern "C" BOOL WINAPI AddMonitorW(LPWSTR pName, DWORD Level, LPBYTE pMonitors) {
  if (!hcy::spooler::HostRegistryReady()) return FALSE;
  if (!IsThisServer(pName)) return Fail(ERROR_INVALID_NAME);
  if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!pMonitors) return Fail(ERROR_INVALID_PARAMETER);
  MONITOR_INFO_2W info;
  memcpy(&info, pMonitors, sizeof info);
  if (!info.pName || !*info.pName || !info.pDLLName || !*info.pDLLName) return Fail(ERROR_INVALID_PARAMETER);
  if (!EnvironmentAccepted(info.pEnvironment)) return Fail(kErrorInvalidEnvironment);
  if (!CallerIsAdministrator()) return Fail(ERROR_ACCESS_DENIED);

  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  hcy::WideString driver;
  if (IsLocalPortMonitor(info.pName) || ReadMonitorDriver(info.pName, &driver) == ERROR_SUCCESS ||
      (state.running && FindSlot(info.pName))) {
    return Fail(ERROR_PRINT_MONITOR_ALREADY_INSTALLED);
  }
  bool keyExisted = MonitorKeyExists(info.pName);
  if (LONG result = RegisterMonitor(info.pName, info.pDLLName)) return Fail(static_cast<DWORD>(result));
  if (state.running) {
    MonitorSlot slot;
    slot.name = info.pName;
    LoadMonitor(&slot);
    if (!slot.table) {
      UndoRegistration(info.pName, keyExisted);
      return Fail(slot.error);
    }
    state.monitors.push_back(std::move(slot));
    ResetPortOwners(HeldMonitors());
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Unregisters the monitor and stops holding it. It is shut down and unloaded at once
// unless a job runs on one of its ports; then it stays loaded, unused, until the process
// ends (a job may be inside it).
extern "C" BOOL WINAPI DeleteMonitorW(LPWSTR pName, LPWSTR pEnvironment, LPWSTR pMonitorName) {
  if (!hcy::spooler::HostRegistryReady()) return FALSE;
  if (!IsThisServer(pName)) return Fail(ERROR_INVALID_NAME);
  if (!pMonitorName || !*pMonitorName) return Fail(ERROR_INVALID_PARAMETER);
  if (!EnvironmentAccepted(pEnvironment)) return Fail(kErrorInvalidEnvironment);

  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  if (!CallerIsAdministrator()) return Fail(ERROR_ACCESS_DENIED);
  if (IsLocalPortMonitor(pMonitorName)) return Fail(ERROR_NOT_SUPPORTED);
  MonitorSlot* slot = FindSlot(pMonitorName);
  if (!slot && !MonitorKeyExists(pMonitorName)) return Fail(ERROR_UNKNOWN_PRINT_MONITOR);

  std::vector<hcy::WideString> ports;
  if (slot && slot->table) {
    ListMonitorPorts(slot->table, slot->handle, &ports);
    for (const auto& port : ports) {
      if (PortHasPrinter(port)) return Fail(ERROR_PRINT_MONITOR_IN_USE);
    }
  }
  LONG result = UnregisterMonitor(pMonitorName);
  if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return Fail(static_cast<DWORD>(result));
  if (slot) {
    MonitorSlot taken = std::move(*slot);
    state.monitors.erase(state.monitors.begin() + (slot - state.monitors.data()));
    ResetPortOwners(HeldMonitors());
    if (taken.table) {
      const EngineMonitor owner{taken.table, taken.handle};
      bool busy = false;
      for (const auto& port : ports) {
        ClosePortHandleForDelete(port, owner);
        busy = busy || PortHandleOpen(port);
      }
      if (!busy && !JobOnPorts(ports)) {
        UnloadMonitor(&taken);
      } else {
        RetiredMonitors().push_back(std::move(taken));
      }
    }
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// "Local Port" first, as Windows lists its local port monitor, then every registered
// monitor in registry order; a monitor whose "Driver" cannot be read has an empty library
// name.
extern "C" BOOL WINAPI EnumMonitorsW(LPWSTR pName, DWORD Level, LPBYTE pMonitors, DWORD cbBuf, LPDWORD pcbNeeded,
                                     LPDWORD pcReturned) {
  if (!hcy::spooler::HostRegistryReady()) return FALSE;
  if (!IsThisServer(pName)) return Fail(ERROR_INVALID_NAME);
  if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
  // Windows fails a null count pointer in its RPC layer; here it is an invalid parameter.
  if (!pcbNeeded || !pcReturned) return Fail(ERROR_INVALID_PARAMETER);
  if (!pMonitors && cbBuf != 0) return Fail(kErrorInvalidUserBuffer);

  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return Fail(kErrorServiceNotActive);
  std::vector<hcy::WideString> names;
  if (LONG result = ListMonitorNames(&names)) return Fail(static_cast<DWORD>(result));
  std::vector<MonitorRecord> records;
  records.push_back({SPOOLER_LOCAL_PORT_MONITOR, kLocalPortLibrary});
  for (auto& name : names) {
    MonitorRecord record{std::move(name), HCY_TEXT("")};
    ReadMonitorDriver(record.name.c_str(), &record.library);
    records.push_back(std::move(record));
  }

  size_t needed = BytesNeeded(Level, records);
  if (needed > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *pcbNeeded = static_cast<DWORD>(needed);
  // Too small: as EnumPortsW, the count is left as the caller had it and the buffer is not
  // touched.
  if (needed > cbBuf) return Fail(ERROR_INSUFFICIENT_BUFFER);
  LayOut(Level, records, pMonitors, cbBuf);
  *pcReturned = static_cast<DWORD>(records.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
