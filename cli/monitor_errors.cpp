#include "cli/monitor_errors.h"

#include <stdio.h>

#include "cli/error_text.h"
#include "platform/platform_cxx.h"

namespace hcy::cli {

bool ReportMonitorErrors(const HostMonitors& monitors) {
  bool any = false;
  for (DWORD i = 0; i < monitors.count(); ++i) {
    DWORD error = monitors.error(i);
    if (error == ERROR_SUCCESS) continue;
    LPCWSTR name = nullptr;
    monitors.get(i, &name, nullptr, nullptr);
    fprintf(stderr, "halcyra: monitor \"%s\" could not be loaded: %s\n", name ? hcy::Narrow(name).c_str() : "",
            Win32ErrorText(error).c_str());
    any = true;
  }
  return any;
}

}  // namespace hcy::cli
