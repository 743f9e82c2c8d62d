// Mutexes between processes in the Linux layer alone: creations racing last closes, and the
// name's file as the access check between users.
#include <gtest/gtest.h>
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

class MutexProcessLinuxTest : public ::testing::Test {
 protected:
  TempMachineRoot root_;
};

// Counters both processes of the race see, in memory they share.
struct RaceCounters {
  std::atomic<int> inside;
  std::atomic<int> faults;
  std::atomic<int> created;
};
RaceCounters* gRace = nullptr;

// Two threads create, take, release and close the one name over and over.
void Hammer() {
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\Race");
        if (mutex && GetLastError() == ERROR_SUCCESS) gRace->created++;
        if (!mutex || WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) {
          gRace->faults++;
          continue;
        }
        if (gRace->inside++ != 0) gRace->faults++;
        std::this_thread::yield();
        gRace->inside--;
        if (!ReleaseMutex(mutex) || !CloseHandle(mutex)) gRace->faults++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

HCY_CHILD_BODY(HammerTheRace) {
  Hammer();
  return 0;
}

// Creations race with last closes: whoever holds the mutex holds it alone, every wait gets
// it plainly, and the name is gone at the end.
TEST_F(MutexProcessLinuxTest, CreateAndCloseRacesKeepOneObject) {
  void* memory = mmap(nullptr, sizeof(RaceCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  gRace = new (memory) RaceCounters{{0}, {0}, {0}};
  // On a loaded machine the four hammers can keep the name open through a whole round, so a
  // round is run again until one of them sees the name go and come back; each round starts
  // with the name gone.
  const int kRounds = 20;
  int createdInRound = 0;
  for (int round = 0; round < kRounds && createdInRound <= 1; ++round) {
    gRace->created = 0;
    ChildProcess child(HammerTheRace);
    ASSERT_TRUE(child.started());
    Hammer();
    EXPECT_EQ(child.Join(), 0);
    createdInRound = gRace->created.load();
  }
  EXPECT_EQ(gRace->faults.load(), 0);
  EXPECT_GT(createdInRound, 1);  // the name did go and come back within one round
  EXPECT_TRUE(std::filesystem::is_empty(root_.At("objects/Global")));
  munmap(memory, sizeof(RaceCounters));
  gRace = nullptr;
}

HCY_CHILD_BODY(OtherUserMakesItsOwn) {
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
}

// A mutex's file belongs to the user who created it: another user can neither open it nor
// create it anew; the spooler, running as root, opens a user's mutex.
TEST_F(MutexProcessLinuxTest, AnotherUserCannotOpenIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The folders leading to objects/Global let the other user through, so only the mutex's
  // own file decides.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\RootOnly");
  ASSERT_NE(mutex, nullptr);

  ChildProcess child(OtherUserMakesItsOwn);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), kReady) << "the child stopped with " << child.Kill();
  HANDLE theirs = OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\Theirs");
  EXPECT_NE(theirs, nullptr);
  EXPECT_EQ(WaitForSingleObject(theirs, 0), WAIT_TIMEOUT);  // the child owns it
  child.Send(kGo);
  EXPECT_EQ(child.Join(), 0);
  CloseHandle(theirs);
  CloseHandle(mutex);
}

}  // namespace
