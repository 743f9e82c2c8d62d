// The port list: record creation, case-insensitive lookup, deletion and release.
#include <memory>
#include <string>
#include <vector>

#include "common/heap_block.h"
#include "monitor/port_list.h"
#include "platform/platform_cxx.h"
#include "platform/posix/core/handle_table.h"
#include "tests/monitor/monitor_fixture.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

using Names = std::vector<std::u16string>;

// A monitor handle of its own whose list is freed at the end of each test.
class PortListTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PlatformTestFailCalls(0, 0, 0, FALSE);
    FreePortList(&monitor_);
  }
  void Create(const Names& names) {
    for (const std::u16string& name : names) ASSERT_NE(CreatePortEntry(&monitor_, name.c_str()), nullptr);
  }
  MonitorContext monitor_ = {MONITOR_SIGNATURE, nullptr, nullptr, nullptr};
};

TEST_F(PortListTest, NewRecord) {
  PortEntry* port = CreatePortEntry(&monitor_, u"FILE:");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(monitor_.ports, port);
  EXPECT_EQ(port->signature, PORT_ENTRY_SIGNATURE);
  EXPECT_EQ(port->size, sizeof(PortEntry) + sizeof(u"FILE:"));
  EXPECT_EQ(GlobalSize(port), port->size);
  EXPECT_EQ(port->name, reinterpret_cast<LPWSTR>(port + 1));
  EXPECT_EQ(std::u16string(port->name), u"FILE:");
  EXPECT_EQ(port->next, nullptr);
  EXPECT_EQ(port->monitor, &monitor_);
  EXPECT_EQ(port->hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port->hPipe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(port->flags, 0u);
  EXPECT_EQ(port->printerName, nullptr);
  EXPECT_EQ(port->deviceTarget, nullptr);
  EXPECT_EQ(port->hPrinter, nullptr);
  EXPECT_EQ(port->jobId, 0u);
  EXPECT_EQ(port->nQv3MutexReady, nullptr);
  EXPECT_EQ(port->nQv3MutexCancel, nullptr);
}

TEST_F(PortListTest, NameLengthLimit) {
  struct Case {
    size_t length;
    bool accepted;
  };
  const Case cases[] = {{0, true}, {1, true}, {247, true}, {248, false}, {600, false}};
  Create({u"FIRST:"});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " characters");
    const std::u16string name(c.length, u'P');
    SetLastError(0);
    PortEntry* port = CreatePortEntry(&monitor_, name.c_str());
    if (c.accepted) {
      ASSERT_NE(port, nullptr);
      EXPECT_EQ(std::u16string(port->name), name);
      EXPECT_EQ(PortNames(monitor_.ports).back(), name);
      ASSERT_TRUE(DeletePortEntryByName(&monitor_, name.c_str()));
    } else {
      EXPECT_EQ(port, nullptr);
      EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
    }
    EXPECT_EQ(PortNames(monitor_.ports), Names{u"FIRST:"});
  }
  EXPECT_EQ(CreatePortEntry(&monitor_, nullptr), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_NAME);
}

TEST_F(PortListTest, NoMemoryLeavesListUnchanged) {
  Create({u"A:"});
  const LONGLONG liveBefore = PlatformTestLiveBlocks();
  PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, 1, FALSE);
  EXPECT_EQ(CreatePortEntry(&monitor_, u"B:"), nullptr);
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
  EXPECT_EQ(PortNames(monitor_.ports), Names{u"A:"});
}

TEST_F(PortListTest, DuplicatesKeepCreationOrder) {
  Create({u"A:", u"DUP:", u"B:"});
  PortEntry* second = CreatePortEntry(&monitor_, u"dup:");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(PortNames(monitor_.ports), (Names{u"A:", u"DUP:", u"B:", u"dup:"}));

  PortEntry* first = FindPortEntry(monitor_.ports, u"Dup:");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first->name), u"DUP:");

  EXPECT_TRUE(DeletePortEntryByName(&monitor_, u"DUP:"));
  EXPECT_EQ(PortNames(monitor_.ports), (Names{u"A:", u"B:", u"dup:"}));
  EXPECT_EQ(FindPortEntry(monitor_.ports, u"DUP:"), second);
}

TEST_F(PortListTest, FindIgnoresLetterCase) {
  Create({u"FILE:", u"COM1:", u"Halcyra1:"});
  struct Case {
    const char16_t* wanted;
    const char16_t* found;  // null: not found
  };
  const Case cases[] = {
      {u"file:", u"FILE:"}, {u"com1:", u"COM1:"}, {u"HALCYRA1:", u"Halcyra1:"},
      {u"COM1", nullptr},   {u"COM1::", nullptr}, {u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "looking for " << Narrow(c.wanted));
    PortEntry* port = FindPortEntry(monitor_.ports, c.wanted);
    if (c.found == nullptr) {
      EXPECT_EQ(port, nullptr);
    } else {
      ASSERT_NE(port, nullptr);
      EXPECT_EQ(std::u16string(port->name), c.found);
    }
  }
  EXPECT_EQ(FindPortEntry(monitor_.ports, nullptr), nullptr);
  EXPECT_EQ(FindPortEntry(nullptr, u"FILE:"), nullptr);
  // The search starts at the given record.
  EXPECT_EQ(FindPortEntry(monitor_.ports->next, u"FILE:"), nullptr);
}

TEST_F(PortListTest, DeleteKeepsTheOthersInOrder) {
  struct Case {
    Names list;
    const char16_t* deleted;
    bool removed;
    Names left;
  };
  const Case cases[] = {
      {{u"A:", u"B:", u"C:"}, u"a:", true, {u"B:", u"C:"}},
      {{u"A:", u"B:", u"C:"}, u"b:", true, {u"A:", u"C:"}},
      {{u"A:", u"B:", u"C:"}, u"c:", true, {u"A:", u"B:"}},
      {{u"A:"}, u"A:", true, {}},
      {{u"A:", u"B:"}, u"X:", false, {u"A:", u"B:"}},
      {{}, u"A:", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "deleting " << Narrow(c.deleted) << " of " << c.list.size());
    const LONGLONG liveBefore = PlatformTestLiveBlocks();
    Create(c.list);
    EXPECT_EQ(DeletePortEntryByName(&monitor_, c.deleted), c.removed ? TRUE : FALSE);
    EXPECT_EQ(PortNames(monitor_.ports), c.left);
    FreePortList(&monitor_);
    EXPECT_EQ(monitor_.ports, nullptr);
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
  }
}

// Stands in for a device, pipe or mutex handle and records that it was closed.
struct RecordingHandle : hcy::HandleObject {
  explicit RecordingHandle(bool* closedFlag) : HandleObject(hcy::HandleKind::Other), closed(closedFlag) {}
  DWORD Close() override {
    *closed = true;
    return ERROR_SUCCESS;
  }
  bool* closed;
};

TEST_F(PortListTest, FreeReleasesHeldBlocksAndHandles) {
  const LONGLONG liveBefore = PlatformTestLiveBlocks();
  bool closed[4] = {false, false, false, false};
  HANDLE handles[4];
  for (int i = 0; i < 4; ++i) {
    handles[i] = hcy::HandleInsert(std::make_shared<RecordingHandle>(&closed[i]));
    ASSERT_NE(handles[i], nullptr);
  }
  Create({u"IDLE:", u"BUSY:"});
  PortEntry* busy = monitor_.ports->next;
  busy->printerName = DuplicateString(u"Office printer");
  busy->deviceTarget = DuplicateString(u"\\Device\\Serial0");
  busy->hDevice = handles[0];
  busy->hPipe = handles[1];
  busy->nQv3MutexReady = handles[2];
  busy->nQv3MutexCancel = handles[3];

  FreePortList(&monitor_);
  EXPECT_EQ(monitor_.ports, nullptr);
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(closed[i]) << "handle " << i;
    EXPECT_EQ(hcy::HandleGetAny(handles[i]), nullptr) << "handle " << i;
  }
}

}  // namespace
}  // namespace hcy::test
