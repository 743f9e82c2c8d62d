// Mutexes in the Linux layer alone: the name's file under the machine root and waits on the
// test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/mutex_test_util.h"

namespace {

using namespace hcy::test;

class MutexFileTest : public ::testing::Test {
 protected:
  void TearDown() override { PlatformTestClearClock(); }
  TempMachineRoot root_;
};

TEST_F(MutexFileTest, LastCloseRemovesTheNameFile) {
  Made created = Create(u"Global\\Ready", TRUE);
  ASSERT_NE(created.handle, nullptr);
  Made opened = Open(u"Global\\Ready");
  ASSERT_NE(opened.handle, nullptr);
  EXPECT_TRUE(CloseHandle(created.handle));
  EXPECT_FALSE(std::filesystem::is_empty(root_.At("objects/Global")));
  EXPECT_EQ(ReleaseError(opened.handle), DWORD(ERROR_SUCCESS));
  EXPECT_TRUE(CloseHandle(opened.handle));
  EXPECT_TRUE(std::filesystem::is_empty(root_.At("objects/Global")));
}

TEST_F(MutexFileTest, TimeOutFollowsTheTestClock) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Slow");
  ASSERT_NE(mutex, nullptr);
  PlatformTestSetClock(nullptr, 0);
  ULONGLONG before = GetTickCount64();
  // A free mutex is taken at once: no test time passes.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount64(), before);
  ReleaseMutex(mutex);

  OwnerThread owner(mutex, 1, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(mutex, 60'000), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount64() - before, ULONGLONG(60'000));
  // Far less real time than the time-out itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  // Abandonment is real on the test clock too.
  owner.End();
  OwnerThread abandoning(mutex, 1, true);
  abandoning.End();
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace
