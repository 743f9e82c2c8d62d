// Share modes between handles of one process and between processes.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/files/files_test_util.h"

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
  TempMachineRoot root;
  std::u16string path = DataPath(u"shared.log");
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE first = Open(path, c.firstAccess, c.firstShare, OPEN_EXISTING);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  HANDLE second = Open(path, c.secondAccess, c.secondShare, OPEN_EXISTING);
  EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
  if (second == INVALID_HANDLE_VALUE) {
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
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
  TempMachineRoot root;
  std::u16string path = DataPath(u"kept.log");
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE holder = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (DWORD disposition : {CREATE_ALWAYS, TRUNCATE_EXISTING}) {
    EXPECT_EQ(Open(path, GENERIC_WRITE, kShareAll, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  EXPECT_EQ(ReadRest(holder), "content");
  CloseHandle(holder);
}

TEST(ShareModes, DeleteFileNeedsShareDelete) {
  TempMachineRoot root;
  std::u16string path = DataPath(u"busy.log");
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE holder = Open(path, GENERIC_READ, kR | kW, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(path.c_str(), DataPath(u"moved.log").c_str(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(holder);

  holder = Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ReadRest(holder), "content");  // the open handle still reads the removed file
  CloseHandle(holder);
}

TEST(ShareModes, OfRacingExclusiveOpensExactlyOneWins) {
  TempMachineRoot root;
  std::u16string path = DataPath(u"raced.log");
  ASSERT_TRUE(WriteWholeFile(path, ""));
  const int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    std::barrier start(kThreads), done(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        HANDLE file = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
        if (file != INVALID_HANDLE_VALUE) ++winners;
        done.arrive_and_wait();  // the winner holds the file until every attempt is made
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

TEST(ShareModes, BetweenProcesses) {
  TempMachineRoot root;
  std::u16string path = DataPath(u"held.log");
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HoldingChild child(path, GENERIC_WRITE, 0);
  ASSERT_EQ(child.openError(), 0u);
  EXPECT_EQ(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  child.Release();
  HANDLE file = Open(path, GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST(ShareModes, ChildRefusedByTheParentsOpen) {
  TempMachineRoot root;
  std::u16string path = DataPath(u"held.log");
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  {
    HoldingChild writer(path, GENERIC_WRITE, kShareAll);
    EXPECT_EQ(writer.openError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HoldingChild reader(path, GENERIC_READ, kShareAll);
    EXPECT_EQ(reader.openError(), 0u);
  }
  CloseHandle(file);
}

TEST(ShareModes, KilledProcessLeavesNoLock) {
  TempMachineRoot root;
  std::u16string path = DataPath(u"held.log");
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HoldingChild child(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_EQ(child.openError(), 0u);
  EXPECT_EQ(Open(path, GENERIC_READ, kShareAll, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  child.Kill();
  HANDLE file = Open(path, GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  // The last close also clears what the killed process left behind in the machine root.
  std::error_code error;
  EXPECT_TRUE(std::filesystem::is_empty(root.At("objects/share"), error));
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace hcy::test
