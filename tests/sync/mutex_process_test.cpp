// Mutexes shared between processes: create and open across processes, abandonment by a
// killed process, names left behind by an ended process, and another user's access.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/temp_machine_root.h"
#include "tests/sync/child_process.h"

namespace {

using hcy::test::ChildChannel;
using hcy::test::ChildProcess;
using hcy::test::TempMachineRoot;

constexpr char kReady = 'r';
constexpr char kGo = 'g';

// Waits for the child's kReady; otherwise reports the step at which the child stopped.
::testing::AssertionResult ChildReady(ChildProcess& child) {
  if (!child.started()) return ::testing::AssertionFailure() << "the child did not start";
  if (child.Receive() == kReady) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the child stopped with " << child.Kill();
}

class MutexProcessTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

TEST_F(MutexProcessTest, CreateOpenAndWaitAcrossProcesses) {
  ChildProcess child([](const ChildChannel& channel) {
    SetLastError(0xDEAD);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\Shared");
    if (!mutex || GetLastError() != ERROR_SUCCESS) return 1;
    channel.Send(kReady);
    if (channel.Receive() != kGo) return 2;
    if (!ReleaseMutex(mutex)) return 3;
    channel.Send(kReady);
    if (channel.Receive() != kGo) return 4;
    // The parent owns it now.
    if (WaitForSingleObject(mutex, 0) != WAIT_TIMEOUT) return 5;
    return CloseHandle(mutex) ? 0 : 6;
  });
  ASSERT_TRUE(ChildReady(child));

  SetLastError(0);
  HANDLE existing = CreateMutexW(nullptr, TRUE, u"Global\\Shared");
  ASSERT_NE(existing, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(WaitForSingleObject(existing, 0), WAIT_TIMEOUT);
  HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Shared");
  ASSERT_NE(opened, nullptr);

  child.Send(kGo);
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(WaitForSingleObject(opened, INFINITE), WAIT_OBJECT_0);
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  EXPECT_TRUE(ReleaseMutex(existing));
  CloseHandle(existing);
  CloseHandle(opened);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Shared"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(MutexProcessTest, KilledOwnerAbandonsTheMutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Crash");
  ASSERT_NE(mutex, nullptr);
  ChildProcess child([](const ChildChannel& channel) {
    HANDLE own = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Crash");
    if (!own) return 1;
    if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 2;
    if (WaitForSingleObject(own, INFINITE) != WAIT_OBJECT_0) return 3;
    channel.Send(kReady);
    channel.Receive();
    return 4;
  });
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
  EXPECT_EQ(child.Kill(), 128 + SIGKILL);

  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  CloseHandle(mutex);
}

// Threads of two processes create, take, release and close one name over and over, so
// creations race with last closes: whoever holds the mutex holds it alone, every wait gets
// it plainly, and the name is gone at the end.
TEST_F(MutexProcessTest, CreateAndCloseRacesKeepOneObject) {
  struct Shared {
    std::atomic<int> inside;
    std::atomic<int> faults;
    std::atomic<int> created;
  };
  void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Shared* shared = new (memory) Shared{{0}, {0}, {0}};
  auto hammer = [shared] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([shared] {
        for (int i = 0; i < 1000; ++i) {
          HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Race");
          if (mutex && GetLastError() == ERROR_SUCCESS) shared->created++;
          if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
            shared->faults++;
            continue;
          }
          if (shared->inside++ != 0) shared->faults++;
          std::this_thread::yield();
          shared->inside--;
          if (!ReleaseMutex(mutex) || !CloseHandle(mutex)) shared->faults++;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  };
  {
    ChildProcess child([&](const ChildChannel&) {
      hammer();
      return 0;
    });
    ASSERT_TRUE(child.started());
    hammer();
    EXPECT_EQ(child.Join(), 0);
  }
  EXPECT_EQ(shared->faults.load(), 0);
  EXPECT_GT(shared->created.load(), 1);  // the name did go and come back meanwhile
  EXPECT_TRUE(std::filesystem::is_empty(root_.At("objects/Global")));
  munmap(memory, sizeof(Shared));
}

// A process that ends without closing its handles holds the name no longer: the name is
// free for OpenMutexW (not found) and CreateMutexW (a new, unowned mutex), also when the
// process was killed owning it.
TEST_F(MutexProcessTest, NamesOfAnEndedProcessAreGone) {
  ChildProcess child([](const ChildChannel& channel) {
    if (!CreateMutexW(nullptr, TRUE, u"Global\\Left")) return 1;
    if (!CreateMutexW(nullptr, TRUE, u"Global\\Owned")) return 2;
    channel.Send(kReady);
    channel.Receive();
    return 3;
  });
  ASSERT_TRUE(ChildReady(child));
  EXPECT_EQ(child.Kill(), 128 + SIGKILL);

  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Left"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  SetLastError(0xDEAD);
  HANDLE fresh = CreateMutexW(nullptr, FALSE, u"Global\\Owned");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
  ReleaseMutex(fresh);
  CloseHandle(fresh);
}

// A mutex's file belongs to the user who created it: another user can neither open it nor
// create it anew; the spooler, running as root, opens a user's mutex.
TEST_F(MutexProcessTest, AnotherUserCannotOpenIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The folders leading to objects/Global let the other user through, so only the mutex's
  // own file decides.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\RootOnly");
  ASSERT_NE(mutex, nullptr);

  ChildProcess child([](const ChildChannel& channel) {
    if (setgid(1234) != 0 || setuid(1234) != 0) return 1;
    HANDLE theirs = CreateMutexW(nullptr, TRUE, u"Global\\Theirs");
    if (!theirs || GetLastError() != ERROR_SUCCESS) return 2;
    SetLastError(0);
    if (OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\RootOnly") || GetLastError() != ERROR_ACCESS_DENIED) return 3;
    SetLastError(0);
    if (CreateMutexW(nullptr, FALSE, u"Global\\RootOnly") || GetLastError() != ERROR_ACCESS_DENIED) return 4;
    channel.Send(kReady);
    channel.Receive();
    return 0;
  });
  ASSERT_TRUE(ChildReady(child));
  HANDLE theirs = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Theirs");
  EXPECT_NE(theirs, nullptr);
  EXPECT_EQ(WaitForSingleObject(theirs, 0), WAIT_TIMEOUT);  // the child owns it
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  CloseHandle(theirs);
  CloseHandle(mutex);
}

}  // namespace
