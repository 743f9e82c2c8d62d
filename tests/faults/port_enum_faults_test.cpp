// EnumPorts at levels 1 and 2 with each allocation failing in turn: the size query and the
// fill either answer as without the failure or fail with the allocator's error, count only
// whole records, and free every temporary block.
#include <string>
#include <vector>

#include "monitor/monitor_operations.h"
#include "platform/platform_test.h"
#include "tests/faults/fault_loop.h"
#include "tests/monitor/monitor_fixture.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;

// The order matters: results are compared with this list element by element, and a partial fill
// with its leading names.
const Names kStored = {u"HALCYRA1:", u"COM5:", u"A-much-longer-port-name-for-the-string-area"};

// The port names of the first `count` records at `level`.
Names RecordNames(const std::vector<BYTE>& buffer, DWORD level, DWORD count) {
  Names names;
  for (DWORD i = 0; i < count; ++i) {
    // The two record types differ in size, so indexing has to go through the type of the level
    // that filled the buffer. `count` must not exceed the records written, or filler bytes would
    // be read as a name pointer.
    LPWSTR name = level == 1 ? reinterpret_cast<const PORT_INFO_1W*>(buffer.data())[i].pName
                             : reinterpret_cast<const PORT_INFO_2W*>(buffer.data())[i].pPortName;
    names.emplace_back(name);
  }
  return names;
}

class PortEnumFaults : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    StorePorts(kStored);
    // Starting here, before a test arms anything, keeps the start's own calls out of the counted
    // ones. A null table is fatal, so the test body is then skipped.
    ASSERT_NE(Start(), nullptr);
  }
};

TEST_F(PortEnumFaults, EachAllocationFailing) {
  for (DWORD level : {1u, 2u}) {
    DWORD needed = 0;
    DWORD count = 0;
    // With no failure armed, this size query gives the reference that the faulted runs are
    // measured against.
    EXPECT_FALSE(EnumPorts(monitor(), nullptr, level, nullptr, 0, &needed, &count));
    ASSERT_GT(needed, 0u);
    const DWORD fullSize = needed;
    for (BOOL everyLater : {FALSE, TRUE}) {
      SCOPED_TRACE(testing::Message() << "level " << level);
      // Taken with the monitor already running, so its own blocks belong to the baseline.
      const LONGLONG liveBefore = PlatformTestLiveBlocks();
      struct Call {
        BOOL ok;
        DWORD error;
        DWORD needed;
        DWORD count;
      };
      Call sizing{}, filling{};
      std::vector<BYTE> buffer;
      bool sawFailure = false;
      // The count runs through both calls of a run. If each made two allocations, n = 1 and 2
      // would hit the size query, 3 and 4 the fill, and the fifth run would miss and end the loop.
      ForEachAllocationFailure(
          everyLater,
          [&](ULONGLONG) {
            // The marker values show whether the call stored anything: a count still at 0xBEEF was
            // never written.
            sizing = {FALSE, 0, 0xDEAD, 0xBEEF};
            SetLastError(0);
            sizing.ok = EnumPorts(monitor(), nullptr, level, nullptr, 0, &sizing.needed, &sizing.count);
            sizing.error = GetLastError();
            // Refilled on each run so that records left by an earlier one cannot pass for this
            // one's.
            buffer.assign(fullSize, 0xCD);
            filling = {FALSE, 0, 0xDEAD, 0xBEEF};
            SetLastError(0);
            // Takes the reference size, because a size query that failed may have left its marker
            // in `sizing.needed`.
            filling.ok = EnumPorts(monitor(), nullptr, level, buffer.data(), fullSize, &filling.needed, &filling.count);
            filling.error = GetLastError();
          },
          [&](ULONGLONG, bool reached) {
            // A size query returns FALSE either way; only the error tells a refused allocation
            // from the normal answer.
            EXPECT_FALSE(sizing.ok);
            if (sizing.error == ERROR_NOT_ENOUGH_MEMORY) {
              sawFailure = true;
              EXPECT_EQ(sizing.count, 0xBEEFu) << "no records counted";
            } else {
              EXPECT_EQ(sizing.error, static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
              EXPECT_EQ(sizing.needed, fullSize);
              EXPECT_EQ(sizing.count, 0xBEEFu);
            }
            if (filling.ok) {
              EXPECT_EQ(filling.needed, fullSize);
              EXPECT_EQ(filling.count, kStored.size());
              EXPECT_EQ(RecordNames(buffer, level, filling.count), kStored);
            } else {
              sawFailure = true;
              EXPECT_TRUE(reached);
              EXPECT_EQ(filling.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
              // Sizing may fail before anything is counted; a failing fill counts whole records only.
              if (filling.count != 0xBEEFu) {
                // Fatal because the count is used next to index records and to offset an iterator.
                // A fill that stops at the third record may report 2, and must then hold the first
                // two stored names.
                ASSERT_LT(filling.count, kStored.size());
                EXPECT_EQ(RecordNames(buffer, level, filling.count),
                          Names(kStored.begin(), kStored.begin() + filling.count));
              }
            }
            if (!reached) {
              EXPECT_TRUE(filling.ok);
            }
            EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore) << "temporary blocks leaked";
          });
      // Level 2 loads its two texts into blocks; level 1 may need none at all.
      if (level == 2) {
        EXPECT_TRUE(sawFailure) << "no allocation of the level 2 path was made to fail";
      }
    }
  }
}

TEST_F(PortEnumFaults, EachFilePipeAndMutexCallFailing) {
  // Lives until the test ends, so both loops below count only calls from the module that contains
  // `EnumPorts`.
  WatchedCalls watched(reinterpret_cast<const void*>(&EnumPorts));
  for (const CallKindCase& kind : kCallKindCases) {
    for (DWORD level : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << kind.name << ", level " << level);
      const LONGLONG liveBefore = PlatformTestLiveBlocks();
      std::vector<BYTE> buffer;
      BOOL ok = FALSE;
      DWORD error = 0, needed = 0, count = 0;
      ForEachCallFailure(
          kind.kind, kind.error, FALSE,
          [&](ULONGLONG) {
            EnumPorts(monitor(), nullptr, level, nullptr, 0, &needed, &count);
            buffer.assign(needed, 0xCD);
            SetLastError(0);
            ok = EnumPorts(monitor(), nullptr, level, buffer.data(), needed, &needed, &count);
            error = GetLastError();
          },
          [&](ULONGLONG, bool reached) {
            // A failure that was met may also be absorbed; the call then has to deliver the full
            // list, just as in a run that met none.
            if (reached && !ok) {
              EXPECT_EQ(error, kind.error) << "a failed enumeration reports the failed call's error";
            } else {
              ASSERT_TRUE(ok) << error;
              EXPECT_EQ(RecordNames(buffer, level, count), kStored);
            }
            EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore) << "temporary blocks leaked";
          });
    }
  }
}

}  // namespace
}  // namespace hcy::test
