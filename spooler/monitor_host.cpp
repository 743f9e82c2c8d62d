// Registering, loading, holding and unloading the monitors.
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"

#if defined(_WIN32)
#include "spooler/host_folder.h"
#include "spooler/monitor_imports.h"
#else
#include "platform/platform_test.h"
#endif
#include "spooler/job_engine.h"
#include "spooler/jobs.h"
#include "spooler/monitor_slots.h"
#include "spooler/port_handles.h"
#include "spooler/spool_files.h"
#include "spooler/spooler.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {
namespace {

// A key name has at most 255 characters.
constexpr DWORD kMaxKeyNameChars = 256;
// How long SpoolerStop waits for running jobs, in real time.
constexpr DWORD kStopWaitMs = 30000;

// The "Driver" text of a monitor's key.
LONG ReadDriver(HKEY root, hcy::WideString* driver) {
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  LONG result = RegQueryValueExW(root, HCY_TEXT("Driver"), nullptr, &type, nullptr, &bytes);
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  std::vector<WCHAR> text(bytes / sizeof(WCHAR) + 1, HCY_TEXT('\0'));
  result = RegQueryValueExW(root, HCY_TEXT("Driver"), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes);
  if (result != ERROR_SUCCESS) return result;
  driver->assign(text.data());
  return ERROR_SUCCESS;
}

// Deletes `path` below HKEY_LOCAL_MACHINE and every key below it, the deepest first.
LONG DeleteTree(const hcy::WideString& path) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) return result;
  std::vector<hcy::WideString> children;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kMaxKeyNameChars];
    DWORD chars = kMaxKeyNameChars;
    result = RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) break;
    children.emplace_back(name, chars);
  }
  RegCloseKey(key);
  if (result != ERROR_NO_MORE_ITEMS) return result;
  for (const auto& child : children) {
    result = DeleteTree(path + HCY_TEXT('\\') + child);
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return result;
  }
  return RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
}

// A monitor's one entry.
typedef LPMONITOR2(WINAPI* InitializeEntry)(PMONITORINIT init, PHANDLE monitor);

#if defined(_WIN32)
// The monitor's library in the host's System32 folder; its own imports are looked up in
// that folder first (LOAD_WITH_ALTERED_SEARCH_PATH), and that folder is its system folder. A "Driver" with a path in it
// is refused with ERROR_INVALID_NAME: the host loads monitors from its own folder only.
HMODULE LoadMonitorLibrary(const hcy::WideString& driver) {
  if (driver.find_first_of(L"\\/:") != hcy::WideString::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  hcy::WideString folder = HostSystemFolderPath();
  if (folder.empty()) return nullptr;
  hcy::WideString path = folder + L"\\" + driver;
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module && !RedirectSystemFolder(module)) {
    DWORD error = GetLastError();
    FreeLibrary(module);
    SetLastError(error);
    return nullptr;
  }
  return module;
}
#else
// The platform looks a bare name up in the machine root's system folder.
HMODULE LoadMonitorLibrary(const hcy::WideString& driver) { return LoadLibraryW(driver.c_str()); }
#endif

}  // namespace

// A missing Monitors key means no monitor is installed.
LONG ListMonitorNames(std::vector<hcy::WideString>* names) {
  HKEY monitors = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_MONITORS_KEY, 0, KEY_READ, &monitors);
  if (result == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
  if (result != ERROR_SUCCESS) return result;
  for (DWORD index = 0;; ++index) {
    WCHAR name[kMaxKeyNameChars];
    DWORD chars = kMaxKeyNameChars;
    result = RegEnumKeyExW(monitors, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result != ERROR_SUCCESS) break;
    names->emplace_back(name, chars);
  }
  RegCloseKey(monitors);
  return result == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : result;
}

LONG ReadMonitorDriver(LPCWSTR name, hcy::WideString* driver) {
  HKEY root = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, MonitorKeyPath(name).c_str(), 0, KEY_READ, &root);
  if (result != ERROR_SUCCESS) return result;
  result = ReadDriver(root, driver);
  RegCloseKey(root);
  return result;
}

LONG RegisterMonitor(LPCWSTR name, LPCWSTR driver) {
  if (!name || !*name || !driver || !*driver) return ERROR_INVALID_PARAMETER;
  // The name is one key below Monitors.
  for (LPCWSTR c = name; *c; ++c) {
    if (*c == HCY_TEXT('\\')) return ERROR_INVALID_NAME;
  }
  hcy::WideString path = MonitorKeyPath(name);
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  DWORD bytes = static_cast<DWORD>((lstrlenW(driver) + 1) * sizeof(WCHAR));
  result = RegSetValueExW(key, HCY_TEXT("Driver"), 0, REG_SZ, reinterpret_cast<const BYTE*>(driver), bytes);
  RegCloseKey(key);
  return result;
}

LONG UnregisterMonitor(LPCWSTR name) { return DeleteTree(MonitorKeyPath(name)); }

std::vector<EngineMonitor> HeldMonitors() {
  std::vector<EngineMonitor> held;
  for (const auto& slot : State().monitors) {
    if (slot.table) held.push_back({slot.table, slot.handle});
  }
  return held;
}

void LoadMonitor(MonitorSlot* slot) {
  HKEY root = nullptr;
  hcy::WideString path = MonitorKeyPath(slot->name.c_str());
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &root);
  if (result != ERROR_SUCCESS) {
    slot->error = static_cast<DWORD>(result);
    return;
  }
  hcy::WideString driver;
  result = ReadDriver(root, &driver);
  if (result != ERROR_SUCCESS) {
    RegCloseKey(root);
    slot->error = static_cast<DWORD>(result);
    return;
  }
  HMODULE module = LoadMonitorLibrary(driver);
  if (!module) {
    slot->error = GetLastError();
    RegCloseKey(root);
    return;
  }
  // GetProcAddress gives every export one generic type; the cast through void(*)() takes
  // the entry's real type back.
  auto initialize = reinterpret_cast<InitializeEntry>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "InitializePrintMonitor2")));
  if (!initialize) {
    slot->error = GetLastError();
    FreeLibrary(module);
    RegCloseKey(root);
    return;
  }
  MONITORINIT* init = NewMonitorInit(root);
  if (!init) {
    slot->error = ERROR_NOT_ENOUGH_MEMORY;
    FreeLibrary(module);
    RegCloseKey(root);
    return;
  }
  HANDLE handle = nullptr;
  SetLastError(ERROR_SUCCESS);
  const MONITOR2* table = initialize(init, &handle);
  if (!table) {
    // A monitor that refuses without saying why still must not count as held.
    DWORD error = GetLastError();
    slot->error = error != ERROR_SUCCESS ? error : static_cast<DWORD>(ERROR_DLL_INIT_FAILED);
    DeleteMonitorInit(init);
    FreeLibrary(module);
    return;
  }
  slot->module = module;
  slot->init = init;
  slot->table = table;
  slot->handle = handle;
}

void UnloadMonitor(MonitorSlot* slot) {
  if (!slot->table) return;
  if (slot->table->pfnShutdown) slot->table->pfnShutdown(slot->handle);
  DeleteMonitorInit(slot->init);
  FreeLibrary(slot->module);
  slot->table = nullptr;
  slot->init = nullptr;
  slot->module = nullptr;
  slot->handle = nullptr;
}

}  // namespace hcy::spooler

using hcy::spooler::State;

extern "C" BOOL SpoolerStart(void) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (state.running) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
#if defined(_WIN32)
  // Never the system's HKLM: without the host's own registry the host does not start.
  if (!hcy::spooler::HostRegistryReady()) return FALSE;
#else
  if (!PlatformMachineRoot()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
#endif
  // Monitors reach the spooler's functions through its library in the system folder; a
  // spooler that cannot place it there still serves everything else.
  SpoolerInstallSystemLibrary();
  // Spool files of jobs whose spooler died with them are never read again.
  hcy::spooler::RemoveStaleSpoolFiles();
  std::vector<hcy::WideString> names;
  LONG result = hcy::spooler::ListMonitorNames(&names);
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return FALSE;
  }
  state.monitors.clear();
  state.monitors.reserve(names.size());
  for (auto& name : names) {
    state.monitors.push_back(hcy::spooler::MonitorSlot{});
    state.monitors.back().name = std::move(name);
    hcy::spooler::LoadMonitor(&state.monitors.back());
  }
  hcy::spooler::EngineStart(hcy::spooler::HeldMonitors());
  state.running = true;
  return TRUE;
}

extern "C" void SpoolerStop(void) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (!state.running) return;
  // A monitor is shut down only when no job can be inside it any more, and after the
  // host has closed every port it holds open.
  bool jobsEnded = hcy::spooler::EngineStop(hcy::spooler::kStopWaitMs);
  hcy::spooler::CloseAllPortHandles();
  if (jobsEnded) {
    for (auto& slot : state.monitors) hcy::spooler::UnloadMonitor(&slot);
  }
  hcy::spooler::ResetPortOwners({});
  state.monitors.clear();
  state.running = false;
  hcy::spooler::ForgetJobs();
}

extern "C" DWORD SpoolerMonitorCount(void) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  return static_cast<DWORD>(state.monitors.size());
}

extern "C" BOOL SpoolerGetMonitor(DWORD index, LPCWSTR* name, const MONITOR2** table, HANDLE* monitor) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  if (index >= state.monitors.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& slot = state.monitors[index];
  if (name) *name = slot.name.c_str();
  if (table) *table = slot.table;
  if (monitor) *monitor = slot.table ? slot.handle : nullptr;
  return TRUE;
}

extern "C" DWORD SpoolerMonitorError(DWORD index) {
  auto& state = State();
  std::lock_guard<hcy::spooler::RecursiveMutex> guard(state.lock);
  return index < state.monitors.size() ? state.monitors[index].error : 0;
}

extern "C" BOOL SpoolerCreateMonitorInit(LPCWSTR name, MONITORINIT** init) {
  if (!name || !*name || !init) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hcy::WideString path = hcy::spooler::MonitorKeyPath(name);
  HKEY root = nullptr;
  LONG result =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr);
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return FALSE;
  }
  MONITORINIT* created = hcy::spooler::NewMonitorInit(root);
  if (!created) {
    RegCloseKey(root);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *init = created;
  return TRUE;
}

extern "C" void SpoolerFreeMonitorInit(MONITORINIT* init) { hcy::spooler::DeleteMonitorInit(init); }
