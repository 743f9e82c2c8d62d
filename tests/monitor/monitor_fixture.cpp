#include "tests/monitor/monitor_fixture.h"

#include "monitor/monitor_entry.h"
#include "monitor/monitor_operations.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"

namespace hcy::test {
namespace {

const char16_t kPortsKeyPath[] = SPOOLER_MONITORS_KEY u"\\Halcyra Monitor\\Ports";

}  // namespace

void StorePorts(const std::vector<std::u16string>& names) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPortsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  static const WCHAR kEmpty[] = u"";
  for (const std::u16string& name : names) {
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(kEmpty),
                             sizeof(kEmpty)),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

void CreateEmptyPortsKey() { StorePorts({}); }

bool PortsKeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPortsKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::vector<std::u16string> PortNames(const PortEntry* first) {
  std::vector<std::u16string> names;
  for (const PortEntry* port = first; port != nullptr; port = port->next) names.emplace_back(port->name);
  return names;
}

void MonitorTest::SetUp() {
  PlatformTestSetInfrared(FALSE);
  ASSERT_TRUE(SpoolerCreateMonitorInit(kMonitorName, &init_));
}

void MonitorTest::TearDown() {
  PlatformTestFailCalls(0, 0, 0, FALSE);
  SpoolerTestClearFailures();
  Stop();
  PlatformTestSetInfrared(FALSE);
  SpoolerFreeMonitorInit(init_);
}

LPMONITOR2 MonitorTest::Start() {
  HANDLE handle = nullptr;
  LPMONITOR2 table = InitializePrintMonitor2(init_, &handle);
  if (table != nullptr) monitor_ = static_cast<MonitorContext*>(handle);
  return table;
}

void MonitorTest::Stop() {
  if (monitor_ != nullptr) Shutdown(monitor_);
  monitor_ = nullptr;
}

}  // namespace hcy::test
