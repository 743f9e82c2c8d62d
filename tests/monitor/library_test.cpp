// The built monitor library as the spooler loads it: installed into a machine root,
// started by the spooler and driven only through the table it returns.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/monitor/record_sizes.h"
#include "tests/support/client_api.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;

const char16_t kMonitorName[] = u"Halcyra Monitor";
const char16_t kPortsKeyPath[] = SPOOLER_MONITORS_KEY u"\\Halcyra Monitor\\Ports";

class MonitorLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformTestSetInfrared(FALSE);
    const std::filesystem::path system32 = root_.At("drive_c/Windows/System32");
    std::filesystem::create_directories(system32);
    std::filesystem::copy_file(HALCYRAMON_LIBRARY_PATH, system32 / "halcyramon.dll",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(AddTestMonitor(kMonitorName, u"halcyramon.dll"), ERROR_SUCCESS);
    liveBefore_ = PlatformTestLiveBlocks();
  }
  void TearDown() override {
    if (started_) SpoolerStop();
    SpoolerTestClearFailures();
    PlatformTestSetInfrared(FALSE);
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_) << "blocks left behind after the spooler stopped";
  }

  void StorePorts(const Names& names) {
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

  void StartSpooler() {
    ASSERT_TRUE(SpoolerStart());
    started_ = true;
    ASSERT_EQ(SpoolerMonitorCount(), 1u);
  }

  // The held monitor's table and handle; a null table when it is not held.
  const MONITOR2* Table(HANDLE* monitor) {
    LPCWSTR name = nullptr;
    const MONITOR2* table = nullptr;
    EXPECT_TRUE(SpoolerGetMonitor(0, &name, &table, monitor));
    EXPECT_EQ(std::u16string(name), kMonitorName);
    return table;
  }

  // The port names the library enumerates at `level`, through the two-call protocol.
  Names Enumerate(const MONITOR2* table, HANDLE monitor, DWORD level) {
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(table->pfnEnumPorts(monitor, nullptr, level, nullptr, 0, &needed, &returned));
    std::vector<BYTE> buffer(needed);
    EXPECT_TRUE(table->pfnEnumPorts(monitor, nullptr, level, buffer.data(), needed, &needed, &returned));
    Names names;
    for (DWORD i = 0; i < returned; ++i) {
      if (level == 1) {
        names.emplace_back(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
      } else {
        const PORT_INFO_2W& info = reinterpret_cast<PORT_INFO_2W*>(buffer.data())[i];
        EXPECT_EQ(std::u16string(info.pMonitorName), u"Halcyra Monitor");
        EXPECT_EQ(std::u16string(info.pDescription), u"Halcyra");
        EXPECT_EQ(info.fPortType, static_cast<DWORD>(PORT_TYPE_WRITE | PORT_TYPE_READ));
        names.emplace_back(info.pPortName);
      }
    }
    return names;
  }

 private:
  TempMachineRoot root_;
  LONGLONG liveBefore_ = 0;
  bool started_ = false;
};

TEST_F(MonitorLibraryTest, SpoolerLoadsTableAndEnumeratesStoredPorts) {
  StorePorts({u"HALCYRA1:", u"Ne00:", u"COM7:"});
  StartSpooler();
  HANDLE monitor = nullptr;
  const MONITOR2* table = Table(&monitor);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(monitor, nullptr);

  EXPECT_EQ(table->cbSize, kMonitorTableSize);
  const void* const emptySlots[] = {
      reinterpret_cast<const void*>(table->pfnOpenPortEx),
      reinterpret_cast<const void*>(table->pfnAddPort),
      reinterpret_cast<const void*>(table->pfnConfigurePort),
      reinterpret_cast<const void*>(table->pfnDeletePort),
      reinterpret_cast<const void*>(table->pfnGetPrinterDataFromPort),
      reinterpret_cast<const void*>(table->pfnSetPortTimeOuts),
      reinterpret_cast<const void*>(table->pfnSendRecvBidiDataFromPort),
  };
  for (const void* slot : emptySlots) EXPECT_EQ(slot, nullptr);
  const void* const filledSlots[] = {
      reinterpret_cast<const void*>(table->pfnEnumPorts),    reinterpret_cast<const void*>(table->pfnOpenPort),
      reinterpret_cast<const void*>(table->pfnStartDocPort), reinterpret_cast<const void*>(table->pfnWritePort),
      reinterpret_cast<const void*>(table->pfnReadPort),     reinterpret_cast<const void*>(table->pfnEndDocPort),
      reinterpret_cast<const void*>(table->pfnClosePort),    reinterpret_cast<const void*>(table->pfnAddPortEx),
      reinterpret_cast<const void*>(table->pfnXcvOpenPort),  reinterpret_cast<const void*>(table->pfnXcvDataPort),
      reinterpret_cast<const void*>(table->pfnXcvClosePort), reinterpret_cast<const void*>(table->pfnShutdown),
  };
  for (const void* slot : filledSlots) EXPECT_NE(slot, nullptr);

  EXPECT_EQ(Enumerate(table, monitor, 1), (Names{u"HALCYRA1:", u"COM7:"}));
  EXPECT_EQ(Enumerate(table, monitor, 2), (Names{u"HALCYRA1:", u"COM7:"}));
  PlatformTestSetInfrared(TRUE);
  EXPECT_EQ(Enumerate(table, monitor, 1), (Names{u"HALCYRA1:", u"COM7:", u"IR"}));
}

TEST_F(MonitorLibraryTest, FailedStartIsReportedToTheSpooler) {
  StorePorts({u"HALCYRA1:"});
  ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpEnumValue", ERROR_ACCESS_DENIED, 1, FALSE));
  StartSpooler();
  HANDLE monitor = nullptr;
  EXPECT_EQ(Table(&monitor), nullptr);
  EXPECT_EQ(SpoolerMonitorError(0), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace hcy::test
