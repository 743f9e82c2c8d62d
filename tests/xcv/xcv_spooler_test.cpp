// The built monitor library behind the spooler's configuration channel and AddPortEx, as
// set-up tools reach it: handles by object name, the caller's access, and port changes
// that the spooler's enumeration sees at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/portstore/port_test_support.h"
#include "tests/support/client_api.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

using Bytes = std::vector<BYTE>;
using Names = std::vector<std::u16string>;

const char16_t kMonitorName[] = u"Halcyra Monitor";
const char16_t kMonitorObject[] = u",XcvMonitor Halcyra Monitor";
const ACCESS_MASK kAdministrator = SERVER_ACCESS_ADMINISTER;
const ACCESS_MASK kEnumerate = SERVER_ACCESS_ENUMERATE;

class XcvSpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformTestSetInfrared(FALSE);
    const std::filesystem::path system32 = root_.At("drive_c/Windows/System32");
    std::filesystem::create_directories(system32);
    std::filesystem::copy_file(HALCYRAMON_LIBRARY_PATH, system32 / "halcyramon.dll",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(AddTestMonitor(kMonitorName, u"halcyramon.dll"), ERROR_SUCCESS);
    CreateWindowsKey();
    StorePortText(u"HALCYRA1:", u"");
    StorePortText(u"COM5:", u"");
    liveBefore_ = PlatformTestLiveBlocks();
    ASSERT_TRUE(SpoolerStart());
    started_ = true;
    ASSERT_EQ(SpoolerMonitorError(0), 0u);
  }
  // Handles are still open when the spooler stops: the monitor's shutdown releases them.
  void TearDown() override {
    if (started_) SpoolerStop();
    for (HANDLE handle : handles_) ClosePrinter(handle);
    SpoolerTestClearFailures();
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_) << "blocks left behind after the spooler stopped";
  }

  HANDLE Open(const char16_t* object, ACCESS_MASK access) {
    HANDLE handle = OpenXcvHandle(object, access);
    EXPECT_NE(handle, nullptr) << GetLastError();
    if (handle) handles_.push_back(handle);
    return handle;
  }
  // The command's status; the call itself must reach the monitor.
  DWORD Send(HANDLE handle, const char16_t* command, Bytes input, DWORD outputSize = 0, Bytes* output = nullptr,
             DWORD* needed = nullptr) {
    Bytes out(outputSize);
    DWORD neededHere = 0;
    DWORD status = 0xFFFFFFFFu;
    EXPECT_TRUE(XcvDataW(handle, command, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                         out.empty() ? nullptr : out.data(), outputSize, &neededHere, &status));
    if (output) *output = out;
    if (needed) *needed = neededHere;
    return status;
  }
  // Every port the spooler lists, of every monitor.
  Names SpoolerPorts() {
    DWORD needed = 0;
    DWORD count = 0;
    EnumPortsW(nullptr, 1, nullptr, 0, &needed, &count);
    Bytes buffer(needed);
    EXPECT_TRUE(EnumPortsW(nullptr, 1, buffer.data(), needed, &needed, &count));
    Names names;
    for (DWORD i = 0; i < count; ++i) names.emplace_back(reinterpret_cast<PORT_INFO_1W*>(buffer.data())[i].pName);
    return names;
  }
  bool Listed(const std::u16string& name) {
    Names ports = SpoolerPorts();
    return std::find(ports.begin(), ports.end(), name) != ports.end();
  }
  const MONITOR2* Table(HANDLE* monitor) {
    LPCWSTR name = nullptr;
    const MONITOR2* table = nullptr;
    EXPECT_TRUE(SpoolerGetMonitor(0, &name, &table, monitor));
    return table;
  }

 private:
  TempMachineRoot root_;
  bool started_ = false;
  LONGLONG liveBefore_ = 0;
  std::vector<HANDLE> handles_;
};

TEST_F(XcvSpoolerTest, AddAndDeletePortThroughTheChannel) {
  HANDLE handle = Open(kMonitorObject, kAdministrator);
  EXPECT_EQ(Send(handle, u"AddPort", TextBytes(u"HALCYRA2:")), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(Listed(u"HALCYRA2:"));
  // The monitor's own ports are the spooler's too, in any letter case.
  EXPECT_EQ(Send(handle, u"AddPort", TextBytes(u"halcyra1:")), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  Bytes output;
  EXPECT_EQ(Send(handle, u"PortExists", TextBytes(u"Halcyra2:"), 4, &output), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(output, (Bytes{1, 0, 0, 0}));

  EXPECT_EQ(Send(handle, u"DeletePort", TextBytes(u"halcyra2:")), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(Listed(u"HALCYRA2:"));
  EXPECT_EQ(Send(handle, u"DeletePort", TextBytes(u"HALCYRA2:")), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Send(handle, u"PortExists", TextBytes(u"HALCYRA2:"), 4, &output), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(output, (Bytes{0, 0, 0, 0}));
}

TEST_F(XcvSpoolerTest, AdministrativeCommandsWithoutAccess) {
  HANDLE handle = Open(kMonitorObject, kEnumerate);
  for (const char16_t* command : {u"AddPort", u"DeletePort", u"ConfigureLPTPortCommandOK", u"SetDefaultCommConfig"}) {
    EXPECT_EQ(Send(handle, command, TextBytes(u"HALCYRA1:")), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_TRUE(Listed(u"HALCYRA1:"));
  Bytes output;
  DWORD needed = 0;
  EXPECT_EQ(Send(handle, u"MonitorUI", {}, 36, &output, &needed), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(output, TextBytes(u"zolDriveruiCL.dll"));
}

// A handle on a port configures that port's device, named without its colon.
TEST_F(XcvSpoolerTest, PortHandleSetsItsDeviceDefaults) {
  HANDLE handle = Open(u",XcvPort COM5:", kAdministrator);
  COMMCONFIG config{};
  DWORD size = sizeof config;
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM5", &config, &size));
  config.dcb.BaudRate = 115200;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&config);
  EXPECT_EQ(Send(handle, u"SetDefaultCommConfig", Bytes(bytes, bytes + sizeof config)),
            static_cast<DWORD>(ERROR_SUCCESS));
  Bytes output;
  EXPECT_EQ(Send(handle, u"GetDefaultCommConfig", TextBytes(u"COM5"), 52, &output), static_cast<DWORD>(ERROR_SUCCESS));
  COMMCONFIG read{};
  memcpy(&read, output.data(), sizeof read);
  EXPECT_EQ(read.dcb.BaudRate, 115200u);
}

TEST_F(XcvSpoolerTest, AddPortEx) {
  std::u16string monitor = kMonitorName;
  std::u16string name = u"HALCYRA3:";
  PORT_INFO_1W info{name.data()};
  EXPECT_TRUE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data())) << GetLastError();
  EXPECT_TRUE(Listed(u"HALCYRA3:"));
  SetLastError(0);
  EXPECT_FALSE(AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), monitor.data()));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  std::u16string other = u"HALCYRA4:";
  PORT_INFO_1W otherInfo{other.data()};
  SetLastError(0);
  EXPECT_FALSE(AddPortExW(nullptr, 2, reinterpret_cast<LPBYTE>(&otherInfo), monitor.data()));
  EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);
  EXPECT_FALSE(Listed(u"HALCYRA4:"));
}

// The spooler holds a port open across a job; meanwhile the port cannot be deleted.
TEST_F(XcvSpoolerTest, OpenPortCannotBeDeleted) {
  HANDLE monitor = nullptr;
  const MONITOR2* table = Table(&monitor);
  ASSERT_NE(table, nullptr);
  std::u16string name = u"HALCYRA1:";
  HANDLE port = nullptr;
  ASSERT_TRUE(table->pfnOpenPort(monitor, name.data(), &port));
  HANDLE handle = Open(kMonitorObject, kAdministrator);
  EXPECT_EQ(Send(handle, u"DeletePort", TextBytes(name)), static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(Listed(name));
  EXPECT_TRUE(table->pfnClosePort(port));
  EXPECT_EQ(Send(handle, u"DeletePort", TextBytes(name)), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_FALSE(Listed(name));
}

// DeletePortW reaches the monitor through its configuration channel; while the port is
// open the monitor refuses, and its answer is the last error.
TEST_F(XcvSpoolerTest, DeletePortThroughTheSpooler) {
  HANDLE monitor = nullptr;
  const MONITOR2* table = Table(&monitor);
  ASSERT_NE(table, nullptr);
  std::u16string name = u"HALCYRA1:";
  HANDLE port = nullptr;
  ASSERT_TRUE(table->pfnOpenPort(monitor, name.data(), &port));
  SetLastError(0);
  EXPECT_FALSE(DeletePortW(nullptr, nullptr, name.data()));
  EXPECT_LAST_ERROR(ERROR_BUSY);
  EXPECT_TRUE(Listed(name));
  EXPECT_TRUE(table->pfnClosePort(port));
  std::u16string lower = u"halcyra1:";
  EXPECT_TRUE(DeletePortW(nullptr, nullptr, lower.data())) << GetLastError();
  EXPECT_FALSE(Listed(name));
  SetLastError(0);
  EXPECT_FALSE(DeletePortW(nullptr, nullptr, name.data()));
  EXPECT_LAST_ERROR(ERROR_UNKNOWN_PORT);
}

}  // namespace
}  // namespace hcy::test
