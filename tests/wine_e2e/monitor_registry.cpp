#include "tests/wine_e2e/monitor_registry.h"

namespace {

char gSpoolerIdentity = 0;

bool FromSpooler(HANDLE spooler) { return spooler == HarnessSpoolerHandle(); }

HKEY Key(HANDLE key) { return static_cast<HKEY>(key); }

LONG WINAPI CreateKey(HANDLE key, LPCWSTR subKey, DWORD options, REGSAM access, PSECURITY_ATTRIBUTES security,
                      PHANDLE result, PDWORD disposition, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  HKEY created = nullptr;
  LONG error = RegCreateKeyExW(Key(key), subKey, 0, nullptr, options, access, security, &created, disposition);
  if (error == ERROR_SUCCESS) *result = created;
  return error;
}

LONG WINAPI OpenKey(HANDLE key, LPCWSTR subKey, REGSAM access, PHANDLE result, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  HKEY opened = nullptr;
  LONG error = RegOpenKeyExW(Key(key), subKey, 0, access, &opened);
  if (error == ERROR_SUCCESS) *result = opened;
  return error;
}

LONG WINAPI CloseKey(HANDLE key, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegCloseKey(Key(key));
}

LONG WINAPI DeleteKey(HANDLE key, LPCWSTR subKey, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegDeleteKeyW(Key(key), subKey);
}

LONG WINAPI EnumKey(HANDLE key, DWORD index, LPWSTR name, PDWORD nameChars, PFILETIME lastWrite, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegEnumKeyExW(Key(key), index, name, nameChars, nullptr, nullptr, nullptr, lastWrite);
}

LONG WINAPI QueryInfoKey(HANDLE key, PDWORD subKeys, PDWORD longestSubKey, PDWORD values, PDWORD longestValueName,
                         PDWORD longestData, PDWORD securityBytes, PFILETIME lastWrite, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegQueryInfoKeyW(Key(key), nullptr, nullptr, nullptr, subKeys, longestSubKey, nullptr, values,
                          longestValueName, longestData, securityBytes, lastWrite);
}

LONG WINAPI SetValue(HANDLE key, LPCWSTR name, DWORD type, const BYTE* data, DWORD dataBytes, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegSetValueExW(Key(key), name, 0, type, data, dataBytes);
}

LONG WINAPI DeleteValue(HANDLE key, LPCWSTR name, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegDeleteValueW(Key(key), name);
}

LONG WINAPI EnumValue(HANDLE key, DWORD index, LPWSTR name, PDWORD nameChars, PDWORD type, PBYTE data, PDWORD dataBytes,
                      HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegEnumValueW(Key(key), index, name, nameChars, nullptr, type, data, dataBytes);
}

LONG WINAPI QueryValue(HANDLE key, LPCWSTR name, PDWORD type, PBYTE data, PDWORD dataBytes, HANDLE spooler) {
  if (!FromSpooler(spooler)) return ERROR_INVALID_HANDLE;
  return RegQueryValueExW(Key(key), name, nullptr, type, data, dataBytes);
}

}  // namespace

HANDLE HarnessSpoolerHandle() { return &gSpoolerIdentity; }

MONITORREG* HarnessRegistryCallbacks() {
  static MONITORREG callbacks = [] {
    MONITORREG table{};
    table.cbSize = sizeof table;
    table.fpCreateKey = CreateKey;
    table.fpOpenKey = OpenKey;
    table.fpCloseKey = CloseKey;
    table.fpDeleteKey = DeleteKey;
    table.fpEnumKey = EnumKey;
    table.fpQueryInfoKey = QueryInfoKey;
    table.fpSetValue = SetValue;
    table.fpDeleteValue = DeleteValue;
    table.fpEnumValue = EnumValue;
    table.fpQueryValue = QueryValue;
    return table;
  }();
  return &callbacks;
}
