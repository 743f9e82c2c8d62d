// GetDefaultCommConfigW and SetDefaultCommConfigW. A device's defaults are the REG_BINARY
// value "DefaultCommConfig" (52 bytes, a COMMCONFIG) of the key
// HKLM\SYSTEM\CurrentControlSet\Control\HalcyraComm\<device name>. A device is a COM port
// name (COM1 to COM256, any case) or a defined DOS device; anything else has no defaults:
// ERROR_FILE_NOT_FOUND. Provider data past the 52 bytes is not kept.
#include <string.h>

#include <string>
#include <vector>

#include "platform/posix/devices/comm_device.h"
#include "platform/posix/devices/dos_device_store.h"

namespace hcy {
namespace {

constexpr char16_t kDefaultsKey[] = u"SYSTEM\\CurrentControlSet\\Control\\HalcyraComm\\";
constexpr char16_t kDefaultsValue[] = u"DefaultCommConfig";
constexpr DWORD kConfigBytes = sizeof(COMMCONFIG);
static_assert(sizeof(COMMCONFIG) == 52, "COMMCONFIG is 52 bytes on every platform");
static_assert(sizeof(DCB) == 28, "DCB is 28 bytes on every platform");

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

bool IsComPortName(std::u16string_view name) {
  if (name.size() < 4 || name.size() > 6) return false;
  for (size_t i = 0; i < 3; ++i) {
    char16_t c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != u"COM"[i]) return false;
  }
  if (name[3] == u'0') return false;
  unsigned number = 0;
  for (char16_t c : name.substr(3)) {
    if (c < u'0' || c > u'9') return false;
    number = number * 10 + static_cast<unsigned>(c - u'0');
  }
  return number >= 1 && number <= 256;
}

bool IsKnownDevice(std::u16string_view name) {
  if (IsComPortName(name)) return true;
  std::vector<std::u16string> targets;
  return ReadDosDeviceTargets(name, &targets) == ERROR_SUCCESS;
}

COMMCONFIG DefaultConfig() {
  COMMCONFIG config = {};
  config.dwSize = kConfigBytes;
  config.wVersion = 1;
  config.dcb = DefaultDcb();
  config.dwProviderSubType = PST_RS232;
  return config;
}

LONG ReadStoredConfig(std::u16string_view name, COMMCONFIG* config) {
  std::u16string path = kDefaultsKey + std::u16string(name);
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (result != ERROR_SUCCESS) return result;
  BYTE data[kConfigBytes];
  DWORD bytes = sizeof data;
  DWORD type = REG_NONE;
  result = RegQueryValueExW(key, kDefaultsValue, nullptr, &type, data, &bytes);
  RegCloseKey(key);
  // A value of another type or size is no configuration; the device then has none.
  if (result == ERROR_MORE_DATA) return ERROR_FILE_NOT_FOUND;
  if (result != ERROR_SUCCESS) return result;
  if (type != REG_BINARY || bytes != kConfigBytes) return ERROR_FILE_NOT_FOUND;
  memcpy(config, data, kConfigBytes);
  return ERROR_SUCCESS;
}

LONG StoreConfig(std::u16string_view name, const COMMCONFIG& config) {
  std::u16string path = kDefaultsKey + std::u16string(name);
  HKEY key = nullptr;
  LONG result =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExW(key, kDefaultsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&config), kConfigBytes);
  RegCloseKey(key);
  return result;
}

}  // namespace
}  // namespace hcy

extern "C" BOOL WINAPI GetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG config, LPDWORD size) {
  if (!name || !config || !size) return hcy::Fail(ERROR_INVALID_PARAMETER);
  if (!hcy::IsKnownDevice(name)) return hcy::Fail(ERROR_FILE_NOT_FOUND);
  if (*size < hcy::kConfigBytes) {
    *size = hcy::kConfigBytes;
    return hcy::Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  COMMCONFIG found;
  LONG result = hcy::ReadStoredConfig(name, &found);
  if (result == ERROR_FILE_NOT_FOUND) {
    found = hcy::DefaultConfig();
  } else if (result != ERROR_SUCCESS) {
    return hcy::Fail(static_cast<DWORD>(result));
  }
  memcpy(config, &found, hcy::kConfigBytes);
  *size = hcy::kConfigBytes;
  return TRUE;
}

extern "C" BOOL WINAPI SetDefaultCommConfigW(LPCWSTR name, LPCOMMCONFIG config, DWORD size) {
  if (!name || !config) return hcy::Fail(ERROR_INVALID_PARAMETER);
  if (size < config->dwSize || config->dwSize < hcy::kConfigBytes) return hcy::Fail(ERROR_INVALID_PARAMETER);
  if (!hcy::IsKnownDevice(name)) return hcy::Fail(ERROR_FILE_NOT_FOUND);
  COMMCONFIG stored;
  memcpy(&stored, config, hcy::kConfigBytes);
  stored.dwSize = hcy::kConfigBytes;
  LONG result = hcy::StoreConfig(name, stored);
  if (result != ERROR_SUCCESS) return hcy::Fail(static_cast<DWORD>(result));
  return TRUE;
}
