// Start-up and shutdown of the monitor: which stored ports are loaded, the infrared port,
// registry and allocation failures, and the table of operations.
#include <stddef.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "monitor/monitor_entry.h"
#include "monitor/monitor_operations.h"
#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/monitor/record_sizes.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;

// TRUE when every name of `part` appears in `whole`, in the same order.
bool IsSubsequence(const Names& part, const Names& whole) {
  auto at = whole.begin();
  for (const std::u16string& name : part) {
    at = std::find(at, whole.end(), name);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

TEST_F(MonitorTest, LoadsStoredNamesInOrderExceptNetworkPortNames) {
  struct Case {
    const char16_t* stored;
    bool loaded;
  };
  const Case cases[] = {
      {u"Ne00:", false}, {u"ne-3:", false}, {u"Ne:", false},   {u"Ne-:", false},
      {u"NE-12:", false}, {u"Ne", true},    {u"Ne-", true},    {u"Ne00", true},
      {u"Nex:", true},    {u"Ne1a:", true}, {u"Ne--5:", true}, {u"FILE:", true},
  };
  Names stored;
  Names expected;
  for (const Case& c : cases) {
    stored.emplace_back(c.stored);
    if (c.loaded) expected.emplace_back(c.stored);
  }
  StorePorts(stored);
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(PortNames(monitor()->ports), expected);
}

TEST_F(MonitorTest, LoadsNamesUpTo247Characters) {
  const std::u16string longest(247, u'L');
  const std::u16string tooLong(248, u'T');
  StorePorts({u"A:", tooLong, longest, u"B:"});
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(PortNames(monitor()->ports), (Names{u"A:", longest, u"B:"}));
}

TEST_F(MonitorTest, EmptyValueNameDoesNotHideLaterNames) {
  StorePorts({u"A:", u"", u"B:"});
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(PortNames(monitor()->ports), (Names{u"A:", u"B:"}));
}

TEST_F(MonitorTest, EmptyPortsKeyGivesEmptyList) {
  CreateEmptyPortsKey();
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(monitor()->ports, nullptr);
}

TEST_F(MonitorTest, MissingPortsKeyIsCreated) {
  ASSERT_FALSE(PortsKeyExists());
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(monitor()->ports, nullptr);
  EXPECT_TRUE(PortsKeyExists());
}

TEST_F(MonitorTest, NewMonitorHandle) {
  StorePorts({u"A:"});
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(monitor()->signature, MONITOR_SIGNATURE);
  EXPECT_EQ(monitor()->monitorInit, init());
  EXPECT_EQ(monitor()->xcvEntries, nullptr);
  ASSERT_NE(monitor()->ports, nullptr);
  EXPECT_EQ(monitor()->ports->monitor, monitor());
}

struct InfraredCase {
  BOOL infrared;
  Names stored;
  Names expected;
};

void PrintTo(const InfraredCase& c, std::ostream* out) {
  *out << "infrared " << (c.infrared ? "on" : "off") << ", stored";
  for (const std::u16string& name : c.stored) *out << " " << Narrow(name);
}

class InfraredStartTest : public MonitorTest, public testing::WithParamInterface<InfraredCase> {};

TEST_P(InfraredStartTest, AddsInfraredPortOnceWhenSupported) {
  StorePorts(GetParam().stored);
  PlatformTestSetInfrared(GetParam().infrared);
  ASSERT_NE(Start(), nullptr);
  EXPECT_EQ(PortNames(monitor()->ports), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, InfraredStartTest,
                         testing::Values(InfraredCase{FALSE, {u"FILE:"}, {u"FILE:"}},
                                         InfraredCase{TRUE, {u"FILE:"}, {u"FILE:", u"IR"}},
                                         InfraredCase{TRUE, {}, {u"IR"}},
                                         InfraredCase{TRUE, {u"ir", u"FILE:"}, {u"ir", u"FILE:"}},
                                         InfraredCase{TRUE, {u"FILE:", u"Ir"}, {u"FILE:", u"Ir"}}));

TEST_F(MonitorTest, RegistryCallbackFailureFailsStart) {
  struct Case {
    const char* callback;
    DWORD nth;
    LONG error;
  };
  const Case cases[] = {
      {"fpCreateKey", 1, ERROR_ACCESS_DENIED},
      {"fpQueryInfoKey", 1, ERROR_BADDB},
      {"fpEnumValue", 1, ERROR_ACCESS_DENIED},
      {"fpEnumValue", 2, ERROR_KEY_DELETED},
  };
  StorePorts({u"A:", u"B:"});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.callback << " call " << c.nth);
    const LONGLONG liveBefore = PlatformTestLiveBlocks();
    ASSERT_TRUE(SpoolerTestFailRegistryCallback(c.callback, c.error, c.nth, FALSE));
    HANDLE handle = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_EQ(InitializePrintMonitor2(init(), &handle), nullptr);
    EXPECT_LAST_ERROR(c.error);
    EXPECT_EQ(handle, reinterpret_cast<HANDLE>(0x1234));
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
    SpoolerTestClearFailures();
  }
}

TEST_F(MonitorTest, RefusesMissingArguments) {
  HANDLE handle = nullptr;
  SetLastError(0);
  EXPECT_EQ(InitializePrintMonitor2(nullptr, &handle), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InitializePrintMonitor2(init(), nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(MonitorTest, TableHasTwelveOperationsAndSevenEmptySlots) {
  LPMONITOR2 table = Start();
  ASSERT_NE(table, nullptr);
  // The size covers the size field and the 19 slots, up to the end of the last one: 80
  // bytes in a 32-bit process.
  EXPECT_EQ(table->cbSize, kMonitorTableSize);
  EXPECT_EQ(sizeof(MONITOR2), kMonitorTableSize);
  EXPECT_EQ(offsetof(MONITOR2, pfnEnumPorts), kThirtyTwoBit ? 4u : 8u);
  EXPECT_EQ(offsetof(MONITOR2, pfnSendRecvBidiDataFromPort) + sizeof(void*), kMonitorTableSize);

  EXPECT_EQ(table->pfnOpenPortEx, nullptr);
  EXPECT_EQ(table->pfnAddPort, nullptr);
  EXPECT_EQ(table->pfnConfigurePort, nullptr);
  EXPECT_EQ(table->pfnDeletePort, nullptr);
  EXPECT_EQ(table->pfnGetPrinterDataFromPort, nullptr);
  EXPECT_EQ(table->pfnSetPortTimeOuts, nullptr);
  EXPECT_EQ(table->pfnSendRecvBidiDataFromPort, nullptr);

  EXPECT_EQ(table->pfnEnumPorts, &EnumPorts);
  EXPECT_EQ(table->pfnOpenPort, &OpenPort);
  EXPECT_EQ(table->pfnStartDocPort, &StartDocPort);
  EXPECT_EQ(table->pfnWritePort, &WritePort);
  EXPECT_EQ(table->pfnReadPort, &ReadPort);
  EXPECT_EQ(table->pfnEndDocPort, &EndDocPort);
  EXPECT_EQ(table->pfnClosePort, &ClosePort);
  EXPECT_EQ(table->pfnAddPortEx, &AddPortEx);
  EXPECT_EQ(table->pfnXcvOpenPort, &XcvOpenPort);
  EXPECT_EQ(table->pfnXcvDataPort, &XcvDataPort);
  EXPECT_EQ(table->pfnXcvClosePort, &XcvClosePort);
  EXPECT_EQ(table->pfnShutdown, &Shutdown);
}

// Makes each allocation of a start fail in turn: a failure of the context or the names
// buffer fails the start with ERROR_NOT_ENOUGH_MEMORY, a failed port record only drops
// that port; no block is left behind either way.
TEST_F(MonitorTest, EveryAllocationFailureOfStartIsClean) {
  const Names stored = {u"A:", u"B:", u"C:"};
  Names full = stored;
  full.emplace_back(u"IR");
  StorePorts(stored);
  PlatformTestSetInfrared(TRUE);

  bool sawFailedStart = false;
  bool sawDroppedPort = false;
  for (ULONGLONG n = 1;; ++n) {
    ASSERT_LT(n, 100u) << "a start never got through without an allocation failure";
    SCOPED_TRACE(testing::Message() << "allocation " << n << " fails");
    const LONGLONG liveBefore = PlatformTestLiveBlocks();
    const ULONGLONG countBefore = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION);
    PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, n, FALSE);
    HANDLE handle = nullptr;
    LPMONITOR2 table = InitializePrintMonitor2(init(), &handle);
    const DWORD error = GetLastError();
    PlatformTestFailCalls(0, 0, 0, FALSE);
    const bool reachedFailure = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION) - countBefore >= n;

    if (table == nullptr) {
      sawFailedStart = true;
      EXPECT_TRUE(reachedFailure);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
      EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
      continue;
    }
    Names loaded = PortNames(static_cast<MonitorContext*>(handle)->ports);
    Shutdown(handle);
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
    if (!reachedFailure) {
      EXPECT_EQ(loaded, full);
      break;
    }
    // One record was refused: the others are there, in order.
    sawDroppedPort = true;
    ASSERT_EQ(loaded.size() + 1, full.size());
    EXPECT_TRUE(IsSubsequence(loaded, full));
  }
  EXPECT_TRUE(sawFailedStart);
  EXPECT_TRUE(sawDroppedPort);
}

TEST_F(MonitorTest, ShutdownReleasesEveryBlock) {
  const LONGLONG liveBefore = PlatformTestLiveBlocks();
  StorePorts({u"A:", u"B:"});
  ASSERT_NE(Start(), nullptr);
  EXPECT_GT(PlatformTestLiveBlocks(), liveBefore);
  Stop();
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
}

}  // namespace
}  // namespace hcy::test
