// InitializePrintMonitor2 with each allocation and each registry callback failing in turn:
// it either fails with the failure's error and leaves nothing behind, or succeeds with the
// stored ports (less the one whose record could not be allocated).
#include <algorithm>
#include <string>
#include <vector>

#include "monitor/monitor_entry.h"
#include "monitor/monitor_operations.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"
#include "tests/faults/fault_loop.h"
#include "tests/monitor/monitor_fixture.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;

const Names kStored = {u"HALCYRA1:", u"HALCYRA2:", u"COM5:", u"LPT2:"};

// `actual` is `expected` with at most `missing` names left out, in the same order.
bool IsOrderedSubsetMissingAtMost(const Names& actual, const Names& expected, size_t missing) {
  if (actual.size() + missing < expected.size()) return false;
  size_t at = 0;
  for (const std::u16string& name : actual) {
    while (at < expected.size() && expected[at] != name) ++at;
    if (at == expected.size()) return false;
    ++at;
  }
  return true;
}

class MonitorStartFaults : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    StorePorts(kStored);
    PlatformTestSetInfrared(TRUE);
    expected_ = kStored;
    expected_.push_back(u"IR");
    liveBefore_ = PlatformTestLiveBlocks();
  }

  struct Outcome {
    LPMONITOR2 table = nullptr;
    DWORD error = 0;
    Names ports;
  };
  // Starts the monitor and records what it gave; the monitor is shut down in `Finish`.
  void Attempt() {
    SetLastError(0);
    outcome_ = Outcome{};
    outcome_.table = Start();
    outcome_.error = GetLastError();
    if (outcome_.table != nullptr) outcome_.ports = PortNames(monitor()->ports);
  }
  // Shuts the monitor down and requires every block to be back.
  void Finish() {
    Stop();
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_) << "blocks leaked";
  }

  Names expected_;
  LONGLONG liveBefore_ = 0;
  Outcome outcome_;
};

TEST_F(MonitorStartFaults, EachAllocationFailing) {
  for (BOOL everyLater : {FALSE, TRUE}) {
    bool sawFailure = false;
    const ULONGLONG runs = ForEachAllocationFailure(
        everyLater, [&](ULONGLONG) { Attempt(); },
        [&](ULONGLONG, bool reached) {
          if (!reached) {
            EXPECT_EQ(outcome_.ports, expected_) << "a start with no failure left loads every port";
          } else if (outcome_.table == nullptr) {
            sawFailure = true;
            EXPECT_EQ(outcome_.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
          } else if (everyLater) {
            // Every record after the first refused one is refused too: a prefix is loaded.
            EXPECT_TRUE(std::equal(outcome_.ports.begin(), outcome_.ports.end(), expected_.begin()) &&
                        outcome_.ports.size() <= expected_.size());
          } else {
            EXPECT_TRUE(IsOrderedSubsetMissingAtMost(outcome_.ports, expected_, 1)) << outcome_.ports.size();
          }
          Finish();
        });
    EXPECT_TRUE(sawFailure) << "the context allocation never failed";
    EXPECT_GT(runs, expected_.size()) << "fewer allocations than records";
  }
}

TEST_F(MonitorStartFaults, EachRegistryCallbackFailing) {
  const LONG kError = 1016;  // ERROR_REGISTRY_IO_FAILED
  for (const char* callback : {"fpCreateKey", "fpQueryInfoKey", "fpEnumValue"}) {
    const ULONGLONG runs = ForEachCallbackFailure(
        callback, kError, [&](ULONGLONG) { Attempt(); },
        [&](ULONGLONG, bool reached) {
          if (reached) {
            EXPECT_EQ(outcome_.table, nullptr);
            EXPECT_EQ(outcome_.error, static_cast<DWORD>(kError));
          } else {
            EXPECT_EQ(outcome_.ports, expected_);
          }
          Finish();
        });
    // One enumeration per stored name plus the one that ends the list.
    if (std::string(callback) == "fpEnumValue") {
      EXPECT_EQ(runs, kStored.size() + 2);
    }
  }
}

TEST_F(MonitorStartFaults, EachFilePipeAndMutexCallFailing) {
  WatchedCalls watched(reinterpret_cast<const void*>(&InitializePrintMonitor2));
  for (const CallKindCase& kind : kCallKindCases) {
    SCOPED_TRACE(kind.name);
    ForEachCallFailure(
        kind.kind, kind.error, FALSE, [&](ULONGLONG) { Attempt(); },
        [&](ULONGLONG, bool reached) {
          if (reached && outcome_.table == nullptr) {
            EXPECT_EQ(outcome_.error, kind.error) << "a refused start reports the failed call's error";
          } else {
            EXPECT_EQ(outcome_.ports, expected_);
          }
          Finish();
        });
  }
}

}  // namespace
}  // namespace hcy::test
