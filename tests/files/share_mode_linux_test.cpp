// Share modes in the Linux layer: racing threads, and a killed holder that leaves nothing
// behind in the machine root.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/files/files_linux_util.h"
#include "tests/files/holding_child.h"

namespace hcy::test {
namespace {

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

TEST(ShareModesLinux, KilledProcessLeavesNothingInTheMachineRoot) {
  DataFolder root;
  WideString path = DataPath(HCY_TEXT("held.log"));
  ASSERT_TRUE(WriteWholeFile(path, "content"));
  HoldingChild child(path, GENERIC_READ | GENERIC_WRITE, 0);
  ASSERT_EQ(child.openError(), 0u);
  EXPECT_EQ(child.Kill(), ChildProcess::kKilledCode);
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
