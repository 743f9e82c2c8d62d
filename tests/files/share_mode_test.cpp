// Share modes between handles of one process and between processes.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/files/files_test_util.h"
#include "tests/files/holding_child.h"
#include "tests/support/last_error.h"

namespace hcy::test {
namespace {

const DWORD kR = FILE_SHARE_READ;
const DWORD kW = FILE_SHARE_WRITE;
const DWORD kD = FILE_SHARE_DELETE;
const DWORD kShareAll = kR | kW | kD;

struct ShareCase {
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool secondOpens;
};

std::ostream& operator<<(std::ostream& out, const ShareCase& c) {
  return out << std::hex << "first " << c.firstAccess << "/" << c.firstShare << " second " << c.secondAccess << "/"
             << c.secondShare;
}

class ShareMatrix : public testing::TestWithParam<ShareCase> {};

TEST_P(ShareMatrix, SecondOpenWithinTheProcess) {
  const ShareCase& c = GetParam();
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("shared.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
  if (second == INVALID_HANDLE_VALUE) {
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  } else {
    CloseHandle(second);
  }
  // Once the first handle is gone nothing stands in the way.
  CloseHandle(first);
  second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShareMatrix,
    testing::Values(
        // The log writer and the settings reader: no sharing at all.
        ShareCase{GENERIC_WRITE, 0, GENERIC_WRITE, 0, false}, ShareCase{GENERIC_WRITE, 0, GENERIC_READ, kShareAll, false},
        ShareCase{GENERIC_READ, 0, GENERIC_READ, kShareAll, false},
        // (a) the first open's share mode lacks a right the second asks for
        ShareCase{GENERIC_READ, kR, GENERIC_READ, kShareAll, true},
        ShareCase{GENERIC_READ, kR, GENERIC_WRITE, kShareAll, false},
        ShareCase{GENERIC_READ, kR | kW, GENERIC_WRITE, kShareAll, true},
        ShareCase{GENERIC_READ, kR | kW, DELETE, kShareAll, false},
        ShareCase{GENERIC_READ, kR | kD, DELETE, kShareAll, true},
        ShareCase{GENERIC_READ, kR, FILE_APPEND_DATA, kShareAll, false},
        // (b) the second open's share mode lacks a right the first holds
        ShareCase{GENERIC_READ, kShareAll, GENERIC_READ, kW, false},
        ShareCase{GENERIC_WRITE, kShareAll, GENERIC_READ, kR, false},
        ShareCase{GENERIC_WRITE, kShareAll, GENERIC_READ, kR | kW, true},
        ShareCase{DELETE, kShareAll, GENERIC_READ, kR | kW, false},
        // Attribute-only opens neither conflict nor are refused.
        ShareCase{0, 0, GENERIC_WRITE, 0, true}, ShareCase{GENERIC_WRITE, 0, FILE_READ_ATTRIBUTES, 0, true},
        ShareCase{GENERIC_ALL, 0, 0, 0, true}));

TEST(ShareModes, RefusedCreateAlwaysLeavesTheFileWhole) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("kept.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE holder = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(path, GENERIC_WRITE, kShareAll, disposition), INVALID_HANDLE_VALUE);
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(ReadRest(holder), "content");
  CloseHandle(holder);
}

TEST(ShareModes, DeleteFileNeedsShareDelete) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("busy.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE holder = Open(path, GENERIC_READ, kR | kW, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(path.c_str(), DataPath(HCY_TEXT("moved.log")).c_str(), 0));
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  CloseHandle(holder);

  holder = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  // Windows hides the name at once (a pending delete cannot be opened or read); Wine still
  // reports its attributes.
  if (!RunningOnWine()) {
    EXPECT_FALSE(Exists(path));
  }
  EXPECT_EQ(ReadRest(holder), "content");  // the open handle still reads the removed file
  CloseHandle(holder);
}

// The same checks when the two opens are made by two processes, in either order.
class ProcessShareMatrix : public testing::TestWithParam<ShareCase> {};

TEST_P(ProcessShareMatrix, OtherProcessHoldsTheFile) {
  const ShareCase& c = GetParam();
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("shared.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HoldingChild holder(path, c.firstAccess, c.firstShare);
  ASSERT_EQ(holder.openError(), 0u);
  HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
  if (second == INVALID_HANDLE_VALUE) {
    EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  } else {
    CloseHandle(second);
  }
  EXPECT_EQ(holder.Release(), 0);
  second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  CloseHandle(second);
}

TEST_P(ProcessShareMatrix, OtherProcessOpensAfterThisOne) {
  const ShareCase& c = GetParam();
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("shared.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  {
    HoldingChild second(path, c.secondAccess, c.secondShare);
    EXPECT_EQ(second.openError(), c.secondOpens ? 0u : static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(second.Release(), 0);
  }
  CloseHandle(first);
  HoldingChild second(path, c.secondAccess, c.secondShare);
  EXPECT_EQ(second.openError(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessShareMatrix,
    testing::Values(ShareCase{GENERIC_WRITE, 0, GENERIC_READ, kShareAll, false},
                    ShareCase{GENERIC_READ, kR, GENERIC_READ, kShareAll, true},
                    // (a) the first open's share mode lacks a right the second asks for
                    ShareCase{GENERIC_READ, kR, GENERIC_WRITE, kShareAll, false},
                    ShareCase{GENERIC_READ, kR | kW, GENERIC_WRITE, kShareAll, true},
                    // (b) the second open's share mode lacks a right the first holds
                    ShareCase{GENERIC_WRITE, kShareAll, GENERIC_READ, kR, false}));

TEST(ShareModes, DeleteAndMoveRefusedWhileAnotherProcessHolds) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("held.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HoldingChild holder(path, GENERIC_READ, kR | kW);
  ASSERT_EQ(holder.openError(), 0u);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileExW(path.c_str(), DataPath(HCY_TEXT("moved.log")).c_str(), 0));
  EXPECT_LAST_ERROR(ERROR_SHARING_VIOLATION);
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  EXPECT_FALSE(Exists(path));
}

// The handles of a process that is killed are closed with it: its share mode holds no more.
TEST(ShareModes, KilledProcessLeavesNoLock) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("held.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HoldingChild holder(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_EQ(holder.openError(), 0u);
  EXPECT_EQ(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(holder.Kill(), ChildProcess::kKilledCode);
  HANDLE file = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

}  // namespace
}  // namespace hcy::test
