// Share modes across processes and threads in the Linux layer: a forked child holds the
// file, and a killed holder leaves nothing behind in the machine root.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/files/files_linux_util.h"

namespace hcy::test {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TEST(ShareModesLinux, OfRacingExclusiveOpensExactlyOneWins) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("raced.log"));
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


TEST(ShareModesLinux, BetweenProcesses) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("held.log"));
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


TEST(ShareModesLinux, ChildRefusedByTheParentsOpen) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("held.log"));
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


TEST(ShareModesLinux, KilledProcessLeavesNoLock) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("held.log"));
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
  EXPECT_TRUE(std::filesystem::is_empty(root.machineRoot().At("objects/share"), error));
  EXPECT_FALSE(error);
}


}  // namespace
}  // namespace hcy::test
