// Mutexes shared between processes: create and open across processes, abandonment by a
// killed process, and names left behind by an ended process.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/sync/child_process.h"
#include "tests/sync/mutex_test_util.h"
#include "tests/sync/test_thread.h"

namespace {

using namespace hcy::test;

constexpr char kReady = 'r';
constexpr char kGo = 'g';

// Waits for the child's kReady; otherwise reports the step at which the child stopped.
::testing::AssertionResult ChildReady(ChildProcess& child) {
  if (!child.started()) return ::testing::AssertionFailure() << "the child did not start";
  if (child.Receive() == kReady) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child stopped with " << child.Kill();
}

using MutexProcessTest = MutexTest;

HCY_CHILD_BODY(OwnSharedThenRelease) {
  SetLastError(0xDEAD);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, HCY_TEXT("Global\\Shared"));
  if (!mutex || GetLastError() != ERROR_SUCCESS) return 1;
  channel.Send(kReady);
  if (channel.Receive() != kGo) return 2;
  if (!ReleaseMutex(mutex)) return 3;
  channel.Send(kReady);
  if (channel.Receive() != kGo) return 4;
  // The parent owns it now.
  if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT) return 5;
  return CloseHandle(mutex) ? 0 : 6;
}

TEST_F(MutexProcessTest, CreateOpenAndWaitAcrossProcesses) {
  ChildProcess child(OwnSharedThenRelease);
  ASSERT_TRUE(ChildReady(child));

  Made existing = Create(HCY_TEXT("Global\\Shared"), TRUE);
  ASSERT_NE(existing.handle, nullptr);
  EXPECT_EQ(existing.error, DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(existing.handle, 0), WAIT_TIMEOUT);
  Made opened = Open(HCY_TEXT("Global\\Shared"));
  ASSERT_NE(opened.handle, nullptr);

  child.Send(kGo);
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(WaitForSingleObject(opened.handle, 10'000), WAIT_OBJECT_0);
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(ReleaseError(existing.handle), DWORD(ERROR_SUCCESS));
  CloseHandle(existing.handle);
  CloseHandle(opened.handle);
  EXPECT_EQ(Open(HCY_TEXT("Global\\Shared")).error, DWORD(ERROR_FILE_NOT_FOUND));
}

HCY_CHILD_BODY(TakeCrashTwiceAndWait) {
  HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, HCY_TEXT("Global\\Crash"));
  if (!own) return 1;
  if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 2;
  if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 3;
  channel.Send(kReady);
  channel.Receive();
  return 4;
}

TEST_F(MutexProcessTest, KilledOwnerAbandonsTheMutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, HCY_TEXT("Global\\Crash"));
  ASSERT_NE(mutex, nullptr);
  ChildProcess child(TakeCrashTwiceAndWait);
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(child.Kill(), ChildProcess::kKilledCode);

  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(ReleaseError(mutex), DWORD(ERROR_NOT_OWNER));
  CloseHandle(mutex);
}

// The same with the test already blocked in a timed wait when the owner is killed: the
// waiter is woken with the mutex, not left to its time-out.
TEST_F(MutexProcessTest, OwnerKilledWhileAnotherProcessWaits) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, HCY_TEXT("Global\\Crash"));
  ASSERT_NE(mutex, nullptr);
  ChildProcess child(TakeCrashTwiceAndWait);
  ASSERT_TRUE(ChildReady(child));
  DWORD waited = WAIT_FAILED;
  DWORD releaseError = ERROR_INVALID_FUNCTION;
  TestThread waiter([&] {
    waited = WaitForSingleObject(mutex, 20'000);
    releaseError = ReleaseError(mutex);
  });
  Sleep(100);  // lets the waiter block; the result is the same if it has not yet
  EXPECT_FALSE(waiter.Finished(0));
  EXPECT_EQ(child.Kill(), ChildProcess::kKilledCode);
  ASSERT_TRUE(waiter.Finished(10'000));
  EXPECT_EQ(waited, WAIT_ABANDONED);
  EXPECT_EQ(releaseError, DWORD(ERROR_SUCCESS));  // the waiter owned it
  CloseHandle(mutex);
}

HCY_CHILD_BODY(CreateOwnedAndWait) {
  if (!CreateMutexW(nullptr, TRUE, HCY_TEXT("Global\\Left"))) return 1;
  if (!CreateMutexW(nullptr, TRUE, HCY_TEXT("Global\\Owned"))) return 2;
  channel.Send(kReady);
  channel.Receive();
  return 3;
}

// A process that ends without closing its handles holds the name no longer: the name is
// free for OpenMutexW (not found) and CreateMutexW (a new, unowned mutex), also when the
// process was killed owning it.
TEST_F(MutexProcessTest, NamesOfAnEndedProcessAreGone) {
  ChildProcess child(CreateOwnedAndWait);
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(child.Kill(), ChildProcess::kKilledCode);

  EXPECT_EQ(Open(HCY_TEXT("Global\\Left")).error, DWORD(ERROR_FILE_NOT_FOUND));
  Made fresh = Create(HCY_TEXT("Global\\Owned"), FALSE);
  ASSERT_NE(fresh.handle, nullptr);
  EXPECT_EQ(fresh.error, DWORD(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh.handle, 0), WAIT_OBJECT_0);
  ReleaseMutex(fresh.handle);
  CloseHandle(fresh.handle);
}

}  // namespace
