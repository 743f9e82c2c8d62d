// The configuration channel: handles, their list, and dispatch by command name.
#include <string>
#include <vector>

#include "monitor/monitor_operations.h"
#include "monitor/port_list.h"
#include "spooler/spooler.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/portstore/port_test_support.h"
#include "tests/support/last_error.h"
#include "xcv/xcv_command_table.h"
#include "xcv/xcv_commands.h"

namespace hcy::test {
namespace {

class XcvChannelTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    ASSERT_TRUE(SpoolerInstallSystemLibrary());
    CreateEmptyPortsKey();
    CreateWindowsKey();
    ASSERT_NE(Start(), nullptr);
  }
  XcvEntry* Open(const char16_t* name, ACCESS_MASK access) {
    HANDLE handle = nullptr;
    EXPECT_TRUE(XcvOpenPort(monitor(), name, access, &handle));
    return static_cast<XcvEntry*>(handle);
  }
  std::vector<XcvEntry*> Entries() {
    std::vector<XcvEntry*> entries;
    for (XcvEntry* entry = monitor()->xcvEntries; entry != nullptr; entry = entry->next) entries.push_back(entry);
    return entries;
  }
};

TEST_F(XcvChannelTest, EveryNameReachesItsCommand) {
  const XcvCommand expected[] = {
      {u"MonitorUI", XcvMonitorUI},
      {u"ConfigureLPTPortCommandOK", XcvConfigureLPTPortCommandOK},
      {u"AddPort", XcvAddPort},
      {u"DeletePort", XcvDeletePort},
      {u"PortExists", XcvPortExists},
      {u"PortIsValid", XcvPortIsValid},
      {u"GetTransmissionRetryTimeout", XcvGetTransmissionRetryTimeout},
      {u"SetDefaultCommConfig", XcvSetDefaultCommConfig},
      {u"GetDefaultCommConfig", XcvGetDefaultCommConfig},
  };
  size_t row = 0;
  for (const XcvCommand& command : expected) {
    const std::u16string name(command.name);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    ASSERT_NE(XcvCommandTable[row].name, nullptr);
    EXPECT_EQ(std::u16string(XcvCommandTable[row].name), name) << "row " << row;
    EXPECT_EQ(FindXcvCommand(name.c_str()), command.function);
    ++row;
  }
  EXPECT_EQ(XcvCommandTable[row].name, nullptr) << "the table ends after the nine commands";
}

TEST_F(XcvChannelTest, NamesMatchExactly) {
  HANDLE handle = Open(u"", 0);
  for (const char16_t* name : {u"monitorui", u"MONITORUI", u"MonitorUI ", u" MonitorUI", u"Mon", u"MonitorUIX", u""}) {
    SCOPED_TRACE(testing::Message() << std::u16string(name).size() << " characters");
    BYTE output[64] = {};
    DWORD needed = 7;
    EXPECT_EQ(XcvDataPort(handle, name, nullptr, 0, output, sizeof output, &needed),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(needed, 7u) << "no command ran";
  }
  DWORD needed = 0;
  EXPECT_EQ(XcvDataPort(handle, nullptr, nullptr, 0, nullptr, 0, &needed), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  BYTE output[64] = {};
  EXPECT_EQ(XcvDataPort(handle, u"MonitorUI", nullptr, 0, output, sizeof output, &needed),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(needed, 36u);
}

// Without the access bit, the four administrative commands refuse before they look at
// anything; the other five answer as usual.
TEST_F(XcvChannelTest, AdministrativeCommandsNeedAccess) {
  struct Case {
    const char16_t* command;
    std::vector<BYTE> input;
    bool administrative;
  };
  COMMCONFIG config{};
  config.dwSize = sizeof(COMMCONFIG);
  const BYTE* configBytes = reinterpret_cast<const BYTE*>(&config);
  const Case cases[] = {
      {u"MonitorUI", {}, false},
      {u"ConfigureLPTPortCommandOK", TextBytes(u"60"), true},
      {u"AddPort", TextBytes(u"HALCYRA7:"), true},
      {u"DeletePort", TextBytes(u"HALCYRA1:"), true},
      {u"PortExists", TextBytes(u"HALCYRA1:"), false},
      {u"PortIsValid", TextBytes(u"FILE:"), false},
      {u"GetTransmissionRetryTimeout", {}, false},
      {u"SetDefaultCommConfig", std::vector<BYTE>(configBytes, configBytes + sizeof config), true},
      {u"GetDefaultCommConfig", TextBytes(u"COM1"), false},
  };
  StorePorts({u"HALCYRA1:"});
  ASSERT_NE(CreatePortEntry(monitor(), u"HALCYRA1:"), nullptr);
  HANDLE plain = Open(u"COM3:", 0);
  HANDLE administrator = Open(u"COM3:", SERVER_ACCESS_ADMINISTER);
  for (const Case& c : cases) {
    const std::u16string name(c.command);
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    std::vector<BYTE> input = c.input;
    BYTE output[64] = {};
    DWORD needed = 0;
    DWORD result = XcvDataPort(plain, c.command, input.empty() ? nullptr : input.data(),
                               static_cast<DWORD>(input.size()), output, sizeof output, &needed);
    if (c.administrative) {
      EXPECT_EQ(result, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    } else {
      EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
    }
    result = XcvDataPort(administrator, c.command, input.empty() ? nullptr : input.data(),
                         static_cast<DWORD>(input.size()), output, sizeof output, &needed);
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  }
}

TEST_F(XcvChannelTest, HandlesListedInOpeningOrder) {
  XcvEntry* first = Open(u"HALCYRA1:", SERVER_ACCESS_ADMINISTER);
  XcvEntry* middle = Open(u"HALCYRA1:", 0);
  XcvEntry* last = Open(u"", 0);
  ASSERT_EQ(Entries(), (std::vector<XcvEntry*>{first, middle, last}));
  EXPECT_NE(first, middle) << "handles on one name are independent records";

  EXPECT_EQ(first->signature, XCV_ENTRY_SIGNATURE);
  EXPECT_EQ(first->size, sizeof(XcvEntry) + sizeof(u"HALCYRA1:"));
  EXPECT_EQ(GlobalSize(first), first->size);
  EXPECT_EQ(first->name, reinterpret_cast<LPWSTR>(first + 1));
  EXPECT_EQ(std::u16string(first->name), u"HALCYRA1:");
  EXPECT_EQ(first->grantedAccess, SERVER_ACCESS_ADMINISTER);
  EXPECT_EQ(middle->grantedAccess, 0u);
  EXPECT_EQ(first->monitor, monitor());
  EXPECT_EQ(std::u16string(last->name), u"");
  EXPECT_EQ(last->size, sizeof(XcvEntry) + sizeof(char16_t));

  EXPECT_TRUE(XcvClosePort(middle));
  EXPECT_EQ(Entries(), (std::vector<XcvEntry*>{first, last}));
  EXPECT_EQ(first->next, last);
  EXPECT_TRUE(XcvClosePort(first));
  EXPECT_EQ(Entries(), (std::vector<XcvEntry*>{last}));
  EXPECT_TRUE(XcvClosePort(last));
  EXPECT_EQ(monitor()->xcvEntries, nullptr);

  // A record that is not on the list is left alone.
  XcvEntry stray = {XCV_ENTRY_SIGNATURE, sizeof(XcvEntry), nullptr, nullptr, 0, monitor()};
  XcvEntry* kept = Open(u"KEPT", 0);
  EXPECT_TRUE(XcvClosePort(&stray));
  EXPECT_EQ(Entries(), (std::vector<XcvEntry*>{kept}));
  // Shutdown releases handles still open.
}

TEST_F(XcvChannelTest, OpenRefusals) {
  HANDLE handle = reinterpret_cast<HANDLE>(1);
  SetLastError(0);
  EXPECT_FALSE(XcvOpenPort(monitor(), nullptr, 0, &handle));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(handle, nullptr);

  handle = reinterpret_cast<HANDLE>(1);
  PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, 1, FALSE);
  SetLastError(0);
  EXPECT_FALSE(XcvOpenPort(monitor(), u"HALCYRA1:", 0, &handle));
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(monitor()->xcvEntries, nullptr);
}

}  // namespace
}  // namespace hcy::test
