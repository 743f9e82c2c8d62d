// Critical sections: re-entry by the owner, exclusion of every other thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section_, 0x80000000u)); }
  void TearDown() override { DeleteCriticalSection(&section_); }

  bool OtherThreadCanEnter() {
    BOOL entered = FALSE;
    std::thread other([&] {
      entered = TryEnterCriticalSection(&section_);
      if (entered) LeaveCriticalSection(&section_);
    });
    other.join();
    return entered != FALSE;
  }

  CRITICAL_SECTION section_;
};

TEST_F(CriticalSectionTest, OwnerReentersAndHoldsUntilLeftAsOftenAsEntered) {
  EnterCriticalSection(&section_);
  EnterCriticalSection(&section_);
  EXPECT_TRUE(TryEnterCriticalSection(&section_));  // the owner may always enter again
  EXPECT_FALSE(OtherThreadCanEnter());
  LeaveCriticalSection(&section_);
  LeaveCriticalSection(&section_);
  EXPECT_FALSE(OtherThreadCanEnter());
  LeaveCriticalSection(&section_);
  EXPECT_TRUE(OtherThreadCanEnter());
}

TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 5000;
  long counter = 0;  // deliberately not atomic: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section_);
        EnterCriticalSection(&section_);  // nested, as the monitor's lock is taken again
        long seen = counter;
        std::this_thread::yield();
        counter = seen + 1;
        LeaveCriticalSection(&section_);
        LeaveCriticalSection(&section_);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(CriticalSectionLifetime, ASectionCanBeInitialisedAgainAfterDelete) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section, 4000));
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
}

}  // namespace
