// Shared set-up for the monitor's unit tests: a machine root of its own, the spooler's
// MONITORINIT for "Halcyra Monitor", stored ports, and a monitor started and shut down
// around each test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/monitor_types.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

inline constexpr char16_t kMonitorName[] = u"Halcyra Monitor";

// Stores one REG_SZ value with empty text per name under the monitor's "Ports" key.
void StorePorts(const std::vector<std::u16string>& names);
// Creates the monitor's "Ports" key without values.
void CreateEmptyPortsKey();
// TRUE when the monitor's "Ports" key exists.
bool PortsKeyExists();

// The names of the list from `first` on, in list order.
std::vector<std::u16string> PortNames(const PortEntry* first);

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Calls InitializePrintMonitor2 with the fixture's MONITORINIT; the monitor it creates
  // is shut down by Stop or at the end of the test.
  LPMONITOR2 Start();
  void Stop();
  MonitorContext* monitor() const { return monitor_; }
  MONITORINIT* init() const { return init_; }

 private:
  TempMachineRoot root_;
  MONITORINIT* init_ = nullptr;
  MonitorContext* monitor_ = nullptr;
};

}  // namespace hcy::test
