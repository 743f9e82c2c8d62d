// The MONITORREG callbacks: a monitor's only way to its registry root. Each callback is the
// matching registry call on the key handle it receives, for this spooler only, and can be
// made to fail by a test.
#include <string.h>

#include "spooler/host_threads.h"
#include "spooler/spooler.h"
#include "spooler/spooler_state.h"

namespace hcy::spooler {
namespace {

enum Callback {
  kCreateKey,
  kOpenKey,
  kCloseKey,
  kDeleteKey,
  kEnumKey,
  kQueryInfoKey,
  kSetValue,
  kDeleteValue,
  kEnumValue,
  kQueryValue,
  kCallbackCount
};

// The callbacks by their field names in MONITORREG, in the order of the enum.
const char* const kCallbackNames[kCallbackCount] = {"fpCreateKey", "fpOpenKey",      "fpCloseKey", "fpDeleteKey",
                                                    "fpEnumKey",   "fpQueryInfoKey", "fpSetValue", "fpDeleteValue",
                                                    "fpEnumValue", "fpQueryValue"};

struct CallbackHook {
  DWORD calls = 0;
  DWORD countdown = 0;         // calls until the injected failure; 0 = none pending
  bool andEveryLater = false;  // the failure stays once it has struck
  bool failing = false;        // every call fails from now on
  LONG error = ERROR_SUCCESS;
};

struct Hooks {
  hcy::spooler::Mutex lock;
  CallbackHook hooks[kCallbackCount];
};

Hooks& TheHooks() {
  static Hooks* hooks = new Hooks();
  return *hooks;
}

int CallbackIndex(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kCallbackCount; ++i) {
    if (strcmp(kCallbackNames[i], name) == 0) return i;
  }
  return -1;
}

// Counts the call and decides whether it may reach the registry. An injected failure
// stands for the whole callback, so it answers before the caller's spooler handle is
// checked. Returns 0 to go on, or the code the callback returns.
LONG Admit(Callback which, HANDLE hSpooler) {
  {
    Hooks& all = TheHooks();
    std::lock_guard<hcy::spooler::Mutex> guard(all.lock);
    CallbackHook& hook = all.hooks[which];
    ++hook.calls;
    if (hook.countdown > 0 && --hook.countdown == 0) {
      hook.failing = hook.andEveryLater;
      return hook.error;
    }
    if (hook.failing) return hook.error;
  }
  if (hSpooler != SpoolerHandle()) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

HKEY AsKey(HANDLE handle) { return static_cast<HKEY>(handle); }

LONG WINAPI CreateKey(HANDLE hcKey, LPCWSTR pszSubKey, DWORD dwOptions, REGSAM samDesired,
                      PSECURITY_ATTRIBUTES pSecurityAttributes, PHANDLE phckResult, PDWORD pdwDisposition,
                      HANDLE hSpooler) {
  if (LONG refused = Admit(kCreateKey, hSpooler)) return refused;
  if (!phckResult) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(AsKey(hcKey), pszSubKey, 0, nullptr, dwOptions, samDesired, pSecurityAttributes, &key,
                                pdwDisposition);
  *phckResult = key;
  return result;
}

LONG WINAPI OpenKey(HANDLE hcKey, LPCWSTR pszSubKey, REGSAM samDesired, PHANDLE phkResult, HANDLE hSpooler) {
  if (LONG refused = Admit(kOpenKey, hSpooler)) return refused;
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(AsKey(hcKey), pszSubKey, 0, samDesired, &key);
  *phkResult = key;
  return result;
}

LONG WINAPI CloseKey(HANDLE hcKey, HANDLE hSpooler) {
  if (LONG refused = Admit(kCloseKey, hSpooler)) return refused;
  return RegCloseKey(AsKey(hcKey));
}

LONG WINAPI DeleteKey(HANDLE hcKey, LPCWSTR pszSubKey, HANDLE hSpooler) {
  if (LONG refused = Admit(kDeleteKey, hSpooler)) return refused;
  return RegDeleteKeyW(AsKey(hcKey), pszSubKey);
}

LONG WINAPI EnumKey(HANDLE hcKey, DWORD dwIndex, LPWSTR pszName, PDWORD pcchName, PFILETIME pftLastWriteTime,
                    HANDLE hSpooler) {
  if (LONG refused = Admit(kEnumKey, hSpooler)) return refused;
  return RegEnumKeyExW(AsKey(hcKey), dwIndex, pszName, pcchName, nullptr, nullptr, nullptr, pftLastWriteTime);
}

// pcbKey and pcbValue receive the longest subkey and value name in characters, as the
// registry reports them.
LONG WINAPI QueryInfoKey(HANDLE hcKey, PDWORD pcSubKeys, PDWORD pcbKey, PDWORD pcValues, PDWORD pcbValue,
                         PDWORD pcbData, PDWORD pcbSecurityDescriptor, PFILETIME pftLastWriteTime, HANDLE hSpooler) {
  if (LONG refused = Admit(kQueryInfoKey, hSpooler)) return refused;
  return RegQueryInfoKeyW(AsKey(hcKey), nullptr, nullptr, nullptr, pcSubKeys, pcbKey, nullptr, pcValues, pcbValue,
                          pcbData, pcbSecurityDescriptor, pftLastWriteTime);
}

LONG WINAPI SetValue(HANDLE hcKey, LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData, HANDLE hSpooler) {
  if (LONG refused = Admit(kSetValue, hSpooler)) return refused;
  return RegSetValueExW(AsKey(hcKey), pszValue, 0, dwType, pData, cbData);
}

LONG WINAPI DeleteValue(HANDLE hcKey, LPCWSTR pszValue, HANDLE hSpooler) {
  if (LONG refused = Admit(kDeleteValue, hSpooler)) return refused;
  return RegDeleteValueW(AsKey(hcKey), pszValue);
}

// pcbValue is the value name's room in characters on the way in and its length in
// characters (terminator not counted) on the way out.
LONG WINAPI EnumValue(HANDLE hcKey, DWORD dwIndex, LPWSTR pszValue, PDWORD pcbValue, PDWORD pTypeCode, PBYTE pData,
                      PDWORD pcbData, HANDLE hSpooler) {
  if (LONG refused = Admit(kEnumValue, hSpooler)) return refused;
  return RegEnumValueW(AsKey(hcKey), dwIndex, pszValue, pcbValue, nullptr, pTypeCode, pData, pcbData);
}

LONG WINAPI QueryValue(HANDLE hcKey, LPCWSTR pszValue, PDWORD pType, PBYTE pData, PDWORD pcbData, HANDLE hSpooler) {
  if (LONG refused = Admit(kQueryValue, hSpooler)) return refused;
  return RegQueryValueExW(AsKey(hcKey), pszValue, nullptr, pType, pData, pcbData);
}

const MONITORREG kRegistryCallbacks = {
    sizeof(MONITORREG), CreateKey, OpenKey,     CloseKey,  DeleteKey,  EnumKey,
    QueryInfoKey,       SetValue,  DeleteValue, EnumValue, QueryValue,
};

}  // namespace

const MONITORREG* RegistryCallbacks() { return &kRegistryCallbacks; }

}  // namespace hcy::spooler

using hcy::spooler::CallbackIndex;
using hcy::spooler::TheHooks;

extern "C" BOOL SpoolerTestFailRegistryCallback(const char* callback, LONG error, DWORD nth, BOOL andEveryLater) {
  int index = CallbackIndex(callback);
  if (index < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& all = TheHooks();
  std::lock_guard<hcy::spooler::Mutex> guard(all.lock);
  auto& hook = all.hooks[index];
  hook.countdown = nth;
  hook.andEveryLater = andEveryLater != FALSE;
  hook.failing = false;
  hook.error = error;
  return TRUE;
}

extern "C" void SpoolerTestClearFailures(void) {
  {
    auto& all = TheHooks();
    std::lock_guard<hcy::spooler::Mutex> guard(all.lock);
    for (auto& hook : all.hooks) {
      hook.countdown = 0;
      hook.andEveryLater = false;
      hook.failing = false;
      hook.error = ERROR_SUCCESS;
    }
  }
  SpoolerTestFailGetJob(ERROR_SUCCESS, 0, FALSE);
  SpoolerTestFailOpenPrinter(ERROR_SUCCESS);
}

extern "C" DWORD SpoolerTestRegistryCallbackCount(const char* callback) {
  int index = CallbackIndex(callback);
  if (index < 0) return 0;
  auto& all = TheHooks();
  std::lock_guard<hcy::spooler::Mutex> guard(all.lock);
  return all.hooks[index].calls;
}
