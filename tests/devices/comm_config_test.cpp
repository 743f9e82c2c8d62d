// Default comm configurations, the system folder, and injected registry write failures.
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "tests/devices/device_test_util.h"
#include "tests/support/last_error.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

class CommConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatformTestFailCalls(0, 0, 0, FALSE); }

  static COMMCONFIG Config(DWORD baud) {
    COMMCONFIG config = {};
    config.dwSize = sizeof config;
    config.wVersion = 1;
    config.dcb.DCBlength = sizeof(DCB);
    config.dcb.BaudRate = baud;
    config.dcb.ByteSize = 7;
    config.dwProviderSubType = PST_RS232;
    return config;
  }

  TempMachineRoot root_;
};

TEST_F(CommConfigTest, TheRecordHasTheSizeEveryPlatformGivesIt) {
  EXPECT_EQ(sizeof(DCB), 28u);
  EXPECT_EQ(sizeof(COMMCONFIG), 52u);
  EXPECT_EQ(offsetof(COMMCONFIG, dcb), 8u);
  EXPECT_EQ(offsetof(COMMCONFIG, dwProviderSubType), 36u);
  EXPECT_EQ(offsetof(COMMCONFIG, wcProviderData), 48u);
}

TEST_F(CommConfigTest, DefaultsRoundTripPerDevice) {
  COMMCONFIG got = {};
  DWORD size = sizeof got;
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM3", &got, &size)) << GetLastError();
  EXPECT_EQ(size, 52u);
  EXPECT_EQ(got.dwSize, 52u);
  EXPECT_EQ(got.dcb.BaudRate, 9600u);
  EXPECT_EQ(got.dcb.ByteSize, 8);
  EXPECT_EQ(got.dwProviderSubType, PST_RS232);

  COMMCONFIG set = Config(57600);
  ASSERT_TRUE(SetDefaultCommConfigW(u"com3", &set, sizeof set)) << GetLastError();
  memset(&got, 0, sizeof got);
  size = 64;
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM3", &got, &size));
  EXPECT_EQ(size, 52u);
  EXPECT_EQ(memcmp(&got, &set, sizeof set), 0);
  // Another device keeps its own defaults.
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM4", &got, &size));
  EXPECT_EQ(got.dcb.BaudRate, 9600u);
}

TEST_F(CommConfigTest, SizesBelowTheRecordAreRefused) {
  COMMCONFIG config = Config(19200);
  DWORD size = 51;
  EXPECT_FALSE(GetDefaultCommConfigW(u"COM3", &config, &size));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 52u);

  struct Case {
    const char* what;
    DWORD dwSize;
    DWORD size;
    bool accepted;
  };
  const Case cases[] = {
      {"size below dwSize", 52, 51, false},
      {"dwSize below the record", 40, 52, false},
      {"a larger record", 56, 60, true},
  };
  for (const Case& c : cases) {
    COMMCONFIG record[2] = {Config(19200), {}};
    record[0].dwSize = c.dwSize;
    SetLastError(0);
    EXPECT_EQ(SetDefaultCommConfigW(u"COM3", record, c.size), c.accepted ? TRUE : FALSE) << c.what;
    if (!c.accepted) {
      EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER) << c.what;
    }
  }
  size = sizeof config;
  ASSERT_TRUE(GetDefaultCommConfigW(u"COM3", &config, &size));
  EXPECT_EQ(config.dwSize, 52u);  // only the record itself is kept
}

TEST_F(CommConfigTest, OnlyComPortsAndDosDevicesHaveDefaults) {
  DefineRaw(u"NONSPOOLED_HALCYRA2", "/dev/null");
  COMMCONFIG config = Config(9600);
  for (const char16_t* name : {u"COM1", u"com256", u"NONSPOOLED_HALCYRA2"}) {
    DWORD size = sizeof config;
    EXPECT_TRUE(GetDefaultCommConfigW(name, &config, &size)) << hcy::Narrow(name);
  }
  for (const char16_t* name : {u"HALCYRA1", u"COM0", u"COM257", u"COM01", u"COM1:", u""}) {
    DWORD size = sizeof config;
    SetLastError(0);
    EXPECT_FALSE(GetDefaultCommConfigW(name, &config, &size)) << hcy::Narrow(name);
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND) << hcy::Narrow(name);
    EXPECT_FALSE(SetDefaultCommConfigW(name, &config, sizeof config)) << hcy::Narrow(name);
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND) << hcy::Narrow(name);
  }
  DWORD size = sizeof config;
  EXPECT_FALSE(GetDefaultCommConfigW(nullptr, &config, &size));
  EXPECT_FALSE(GetDefaultCommConfigW(u"COM1", nullptr, &size));
  EXPECT_FALSE(GetDefaultCommConfigW(u"COM1", &config, nullptr));
  EXPECT_FALSE(SetDefaultCommConfigW(u"COM1", nullptr, sizeof config));
}

TEST_F(CommConfigTest, InjectedRegistryWriteFailuresReachTheCaller) {
  COMMCONFIG config = Config(2400);
  // The second write fails, the ones around it do not.
  PlatformTestFailCalls(PLATFORM_CALLS_REGISTRY_WRITE, ERROR_ACCESS_DENIED, 2, FALSE);
  EXPECT_TRUE(SetDefaultCommConfigW(u"COM3", &config, sizeof config));
  EXPECT_FALSE(SetDefaultCommConfigW(u"COM3", &config, sizeof config));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_TRUE(SetDefaultCommConfigW(u"COM3", &config, sizeof config));

  // Deletions count as writes; from the first failure on every write fails.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Probe", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one), ERROR_SUCCESS);
  PlatformTestFailCalls(PLATFORM_CALLS_REGISTRY_WRITE, ERROR_DISK_FULL, 1, TRUE);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_DISK_FULL);
  EXPECT_EQ(RegSetValueExW(key, u"w", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), sizeof one), ERROR_DISK_FULL);
  PlatformTestFailCalls(0, 0, 0, FALSE);
  DWORD bytes = sizeof one;
  EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &bytes), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExW(key, u"w", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST(SystemDirectoryTest, ReportsTheFolderOrTheSizeItNeeds) {
  const std::u16string folder = u"C:\\Windows\\System32";
  struct Case {
    UINT size;
    UINT result;
    bool written;
  };
  const Case cases[] = {{0, 20, false}, {19, 20, false}, {20, 19, true}, {MAX_PATH, 19, true}};
  for (const Case& c : cases) {
    WCHAR buffer[MAX_PATH];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(GetSystemDirectoryW(buffer, c.size), c.result) << c.size;
    if (c.written) {
      EXPECT_EQ(std::u16string(buffer), folder);
    } else {
      EXPECT_EQ(buffer[0], u'#');
    }
  }
  EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 20u);
}

}  // namespace
}  // namespace hcy::test
