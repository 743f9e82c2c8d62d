// The port store: port values through the spooler's callbacks, and the retry time-out.
#include <string>
#include <vector>

#include "common/heap_block.h"
#include "monitor/port_store.h"
#include "spooler/spooler.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/portstore/port_test_support.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

// An account other than the test's own, so that a write that did not leave the
// impersonation would run as someone else.
const DWORD kClientUid = 4242;

class PortStoreTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    CreateEmptyPortsKey();
    CreateWindowsKey();
    ASSERT_NE(Start(), nullptr);
  }
  // The stored text of `name`, or nothing when ReadPortValue fails.
  bool Read(const std::u16string& name, std::u16string* text) {
    LPWSTR block = nullptr;
    if (!ReadPortValue(name.c_str(), &block)) return false;
    *text = block;
    FreeBlock(block);
    return true;
  }
};

TEST_F(PortStoreTest, ReadPortValueQueriesOnceUpTo31Characters) {
  struct Case {
    size_t length;
    DWORD queries;
  };
  const Case cases[] = {{0, 1}, {31, 1}, {32, 2}, {300, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    const std::u16string value(c.length, u'9');
    StorePortText(u"COM3:", value);
    DWORD before = SpoolerTestRegistryCallbackCount("fpQueryValue");
    std::u16string text;
    ASSERT_TRUE(Read(u"com3:", &text));
    EXPECT_EQ(text, value);
    EXPECT_EQ(SpoolerTestRegistryCallbackCount("fpQueryValue") - before, c.queries);
  }
}

TEST_F(PortStoreTest, ReadPortValueTerminatesUnterminatedData) {
  const std::u16string bare = u"9600,n,8,1";
  std::vector<BYTE> bytes = TextBytes(bare);
  bytes.resize(bare.size() * sizeof(char16_t));  // no terminator stored
  StorePortValue(u"COM4:", REG_SZ, bytes);
  std::u16string text;
  ASSERT_TRUE(Read(u"COM4:", &text));
  EXPECT_EQ(text, bare);
}

TEST_F(PortStoreTest, ReadPortValueRefusals) {
  StorePortValue(u"BIN:", REG_BINARY, {1, 2, 3, 4});
  StorePortValue(u"NUM:", REG_DWORD, {9, 0, 0, 0});
  std::u16string text;
  EXPECT_FALSE(Read(u"BIN:", &text));
  EXPECT_FALSE(Read(u"NUM:", &text));
  EXPECT_FALSE(Read(u"MISSING:", &text));

  StorePortText(u"COM5:", u"9600");
  ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpCreateKey", ERROR_ACCESS_DENIED, 1, FALSE));
  EXPECT_FALSE(Read(u"COM5:", &text));
  ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpQueryValue", ERROR_ACCESS_DENIED, 2, FALSE));
  StorePortText(u"COM5:", std::u16string(40, u'x'));  // the second query is the one that fails
  EXPECT_FALSE(Read(u"COM5:", &text));
  EXPECT_TRUE(Read(u"COM5:", &text));
}

TEST_F(PortStoreTest, WritePortValueCreatesOrEmpties) {
  StorePortText(u"COM6:", u"19200,e,7,2");
  for (const std::u16string name : {u"HALCYRA1:", u"COM6:"}) {
    SCOPED_TRACE(testing::Message() << std::string(name.begin(), name.end()));
    ASSERT_TRUE(WritePortValue(name.c_str()));
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadStoredPortValue(name, &type, &bytes));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, TextBytes(u""));
  }
  SetLastError(0);
  EXPECT_FALSE(WritePortValue(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_DATA);
}

TEST_F(PortStoreTest, WritePortValueReportsTheFailingCall) {
  for (const char* callback : {"fpCreateKey", "fpSetValue"}) {
    SCOPED_TRACE(callback);
    ASSERT_TRUE(SpoolerTestFailRegistryCallback(callback, ERROR_ACCESS_DENIED, 1, FALSE));
    SetLastError(0);
    EXPECT_FALSE(WritePortValue(u"HALCYRA2:"));
    EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    DWORD type = 0;
    std::vector<BYTE> bytes;
    EXPECT_FALSE(ReadStoredPortValue(u"HALCYRA2:", &type, &bytes));
  }
}

TEST_F(PortStoreTest, DeletePortValue) {
  StorePortText(u"HALCYRA3:", u"");
  DeletePortValue(u"halcyra3:");
  DWORD type = 0;
  std::vector<BYTE> bytes;
  EXPECT_FALSE(ReadStoredPortValue(u"HALCYRA3:", &type, &bytes));
  DeletePortValue(u"HALCYRA3:");  // nothing left to delete: nothing reported
  DeletePortValue(nullptr);
}

// Each write leaves the impersonation for the store and takes it up again afterwards.
TEST_F(PortStoreTest, WritesRunAsSpoolerAndResumeImpersonation) {
  StorePortText(u"HALCYRA4:", u"");
  RunImpersonating(kClientUid, [](HANDLE client) {
    EXPECT_TRUE(WritePortValue(u"HALCYRA5:"));
    EXPECT_TRUE(ThreadImpersonates(client)) << "after WritePortValue";
    DeletePortValue(u"HALCYRA4:");
    EXPECT_TRUE(ThreadImpersonates(client)) << "after DeletePortValue";
    EXPECT_EQ(WriteRetryTimeout(u"60"), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ThreadImpersonates(client)) << "after WriteRetryTimeout";
    // A failed write resumes it as well.
    ASSERT_TRUE(SpoolerTestFailRegistryCallback("fpSetValue", ERROR_ACCESS_DENIED, 1, FALSE));
    EXPECT_FALSE(WritePortValue(u"HALCYRA6:"));
    EXPECT_TRUE(ThreadImpersonates(client)) << "after a failed WritePortValue";
  });
  DWORD type = 0;
  std::vector<BYTE> bytes;
  EXPECT_TRUE(ReadStoredPortValue(u"HALCYRA5:", &type, &bytes));
  EXPECT_FALSE(ReadStoredPortValue(u"HALCYRA4:", &type, &bytes));
  ASSERT_TRUE(ReadStoredRetryTimeout(&type, &bytes));
  EXPECT_EQ(bytes, TextBytes(u"60"));
}

TEST_F(PortStoreTest, ReadRetryTimeout) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> bytes;
    DWORD seconds;
  };
  const Case cases[] = {
      {"numeric type", REG_DWORD, {30, 0, 0, 0}, 45},
      {"empty", REG_SZ, TextBytes(u""), 45},
      {"letters", REG_SZ, TextBytes(u"abc"), 45},
      {"sign only", REG_SZ, TextBytes(u"-"), 45},
      {"digits then letters", REG_SZ, TextBytes(u"30s"), 30},
      {"leading blanks", REG_SZ, TextBytes(u" \t12"), 12},
      {"plus sign", REG_SZ, TextBytes(u"+7"), 7},
      {"zero", REG_SZ, TextBytes(u"0"), 0},
      {"longer than the first query", REG_SZ, TextBytes(u"0000000000000123"), 123},
      {"beyond 32 bits", REG_SZ, TextBytes(u"99999999999"), 0xFFFFFFFFu},
  };
  DWORD seconds = 1;
  RemoveRetryTimeout();
  ReadRetryTimeout(&seconds);
  EXPECT_EQ(seconds, 45u) << "missing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreRetryTimeout(c.type, c.bytes);
    seconds = 1;
    ReadRetryTimeout(&seconds);
    EXPECT_EQ(seconds, c.seconds);
  }
}

TEST_F(PortStoreTest, WriteRetryTimeoutStoresTextUnchanged) {
  for (const std::u16string text : {u"abc", u"30s", u"", u"120"}) {
    SCOPED_TRACE(testing::Message() << std::string(text.begin(), text.end()));
    ASSERT_EQ(WriteRetryTimeout(text.c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadStoredRetryTimeout(&type, &bytes));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(bytes, TextBytes(text));
  }
  EXPECT_EQ(WriteRetryTimeout(nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace hcy::test
