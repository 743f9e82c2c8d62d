// The monitor's log files in a host folder, read back whole.
#pragma once

#include <string>

namespace hcy::test {

// Every zolCL_*.log file in `dataFolder`, in name order (so day by day), one after the
// other; empty when there is none.
std::string MonitorLogText(const std::string& dataFolder);

}  // namespace hcy::test
