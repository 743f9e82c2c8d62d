// What check-ui writes into the registry of its check's spooler, the same on both
// platforms: the machine root's registry on Linux, the host's private one on Windows.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

// CommandError "cannot <what>: <error text>" unless `result` is ERROR_SUCCESS.
void Require(LONG result, const std::string& what);

// Sets the REG_SZ value `name` of HKLM\<keyPath> (the key made when missing).
void SetStringValue(LPCWSTR keyPath, LPCWSTR name, const hcy::WideString& value, const std::string& what);

// Registers "Halcyra Monitor" with the library file `driver` of the system folder
// (AddMonitorW), once the key the monitor reads its settings from is there, then the
// check's two ports. Returns AddMonitorW's error (0 once registered); the ports'
// failures are CommandErrors.
DWORD RegisterCheckMonitor(LPCWSTR driver);

}  // namespace hcy::cli
