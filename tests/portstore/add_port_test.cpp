// AddPortEx: levels, names the spooler already lists, and the roll-back of a store failure.
#include <string>
#include <vector>

#include "monitor/monitor_operations.h"
#include "spooler/spooler.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/portstore/port_test_support.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;

class AddPortTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    ASSERT_TRUE(SpoolerInstallSystemLibrary());
    StorePorts({u"HALCYRA1:"});
    ASSERT_NE(Start(), nullptr);
  }
  // AddPortEx with a buffer whose first field points at `name`.
  BOOL Add(DWORD level, const char16_t* name) {
    std::u16string copy = name ? name : u"";
    PORT_INFO_1W info{name ? copy.data() : nullptr};
    WCHAR monitorName[] = u"Halcyra Monitor";
    return AddPortEx(monitor(), nullptr, level, reinterpret_cast<LPBYTE>(&info), monitorName);
  }
  bool Stored(const std::u16string& name) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    return ReadStoredPortValue(name, &type, &bytes) && type == REG_SZ && bytes == TextBytes(u"");
  }
};

TEST_F(AddPortTest, Levels) {
  struct Case {
    DWORD level;
    const char16_t* name;
    DWORD error;  // 0: added
  };
  const Case cases[] = {
      {1, u"HALCYRA2:", 0},
      {0xFFFFFFFFu, u"HALCYRA3:", 0},
      {2, u"HALCYRA4:", ERROR_INVALID_LEVEL},
      {0, u"HALCYRA5:", ERROR_INVALID_LEVEL},
      {1, nullptr, ERROR_INVALID_PARAMETER},
  };
  Names expected = {u"HALCYRA1:"};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level);
    SetLastError(0);
    BOOL added = Add(c.level, c.name);
    if (c.error == 0) {
      EXPECT_TRUE(added);
      expected.push_back(c.name);
      EXPECT_TRUE(Stored(c.name));
    } else {
      EXPECT_FALSE(added);
      EXPECT_LAST_ERROR(c.error);
      if (c.name) {
        EXPECT_FALSE(Stored(c.name));
      }
    }
    EXPECT_EQ(PortNames(monitor()->ports), expected);
  }
}

// The spooler's own ports belong to another monitor; a name is taken in any letter case.
TEST_F(AddPortTest, NameAnotherMonitorHas) {
  for (const char16_t* name : {u"COM1:", u"lpt1:", u"File:"}) {
    SetLastError(0);
    EXPECT_FALSE(Add(1, name));
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(PortNames(monitor()->ports), Names{u"HALCYRA1:"});
}

TEST_F(AddPortTest, StoreFailureRollsTheListBack) {
  ASSERT_TRUE(Add(1, u"HALCYRA2:"));
  ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpSetValue", ERROR_ACCESS_DENIED, 1, FALSE));
  SetLastError(0);
  EXPECT_FALSE(Add(1, u"HALCYRA3:"));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  EXPECT_EQ(PortNames(monitor()->ports), (Names{u"HALCYRA1:", u"HALCYRA2:"}));
  EXPECT_FALSE(Stored(u"HALCYRA3:"));
}

TEST_F(AddPortTest, NameTooLongForTheList) {
  const std::u16string name(248, u'P');
  SetLastError(0);
  EXPECT_FALSE(Add(1, name.c_str()));
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
  EXPECT_FALSE(Stored(name));
}

}  // namespace
}  // namespace hcy::test
