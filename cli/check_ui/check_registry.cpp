/*
 * Writes the check's registry values and registers its monitor. Failed registry calls become
 * CommandErrors through Require, while AddMonitorW's error goes back as a code for the caller to
 * word.
 */
#include "cli/check_ui/check_registry.h"

#include "cli/check_ui/check_machine.h"
#include "cli/error_text.h"
#include "cli/options.h"
#include "cli/running_spooler.h"
#include "spooler/spooler.h"

namespace hcy::cli {

void Require(LONG result, const std::string& what) {
  if (result != ERROR_SUCCESS) throw CommandError("cannot " + what + ": " + Win32ErrorText(static_cast<DWORD>(result)));
}

void SetStringValue(LPCWSTR keyPath, LPCWSTR name, const hcy::WideString& value, const std::string& what) {
  HKEY key = nullptr;
  Require(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr), what);
  // The size is in bytes and counts the terminating null, so a value of 3 characters is written as
  // 4 WCHARs and an empty one as 1.
  LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
  // Closed before the result is checked, because Require throws and would leave the key open.
  RegCloseKey(key);
  Require(result, what);
}

DWORD RegisterCheckMonitor(LPCWSTR driver) {
  HKEY windows = nullptr;
  Require(RegCreateKeyExW(HKEY_LOCAL_MACHINE, HCY_TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"), 0,
                          nullptr, 0, KEY_QUERY_VALUE, nullptr, &windows, nullptr),
          "create the Windows settings key");
  RegCloseKey(windows);
  MONITOR_INFO_2W info{const_cast<LPWSTR>(kHalcyraMonitorName), nullptr, const_cast<LPWSTR>(driver)};
  // Returning here means that no ports are written for a monitor that was not registered.
  if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info))) return GetLastError();
  hcy::WideString ports =
      hcy::WideString(SPOOLER_MONITORS_KEY) + HCY_TEXT("\\") + kHalcyraMonitorName + HCY_TEXT("\\Ports");
  for (LPCWSTR port : {kCheckTestPort, kCheckCancelPort})
    SetStringValue(ports.c_str(), port, HCY_TEXT(""), "add the monitor's ports");
  return ERROR_SUCCESS;
}

}  // namespace hcy::cli
