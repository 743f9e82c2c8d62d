#include "tests/spooler/test_monitor_probe.h"

namespace hcy::test {

MonitorProbe& Probe() {
  static MonitorProbe probe;
  return probe;
}

void ResetProbe() { Probe() = MonitorProbe{}; }

}  // namespace hcy::test
