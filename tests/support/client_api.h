// Short forms of the spooler's client calls for tests, fixtures and benchmarks.
#pragma once

#include <string>

#include "platform/platform.h"

namespace hcy::test {

// Registers monitor `name` with the library `library` (a file name in the system folder)
// through AddMonitorW level 2: ERROR_SUCCESS, or the call's last error.
inline DWORD AddTestMonitor(const std::u16string& name, const std::u16string& library) {
  MONITOR_INFO_2W info{const_cast<LPWSTR>(name.c_str()), nullptr, const_cast<LPWSTR>(library.c_str())};
  return AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)) ? ERROR_SUCCESS : GetLastError();
}

// OpenPrinterW of a configuration object (",XcvMonitor <monitor>", ",XcvPort <port>")
// asking for `desiredAccess`: the handle, or null with the call's last error.
inline HANDLE OpenXcvHandle(const std::u16string& object, ACCESS_MASK desiredAccess) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, desiredAccess};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(object.c_str()), &handle, &defaults)) return nullptr;
  return handle;
}

// AddPortExW level 1 of port `port` on monitor `monitor`.
inline BOOL AddTestPort(const std::u16string& monitor, const std::u16string& port) {
  PORT_INFO_1W info{const_cast<LPWSTR>(port.c_str())};
  return AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), const_cast<LPWSTR>(monitor.c_str()));
}

}  // namespace hcy::test
