// Critical sections: re-entry by the owner, exclusion of every other thread.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "tests/sync/test_thread.h"

namespace {

using hcy::test::OnOtherThread;
using hcy::test::TestThread;

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&section_, 0x80000000u)); }
  void TearDown() override { DeleteCriticalSection(&section_); }

  bool OtherThreadCanEnter() {
    return OnOtherThread([this] {
      BOOL entered = TryEnterCriticalSection(&section_);
      if (entered) LeaveCriticalSection(&section_);
      return entered != FALSE;
    });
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
  std::vector<std::unique_ptr<TestThread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<TestThread>([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section_);
        EnterCriticalSection(&section_);  // nested, as the monitor's lock is taken again
        long seen = counter;
        hcy::test::YieldToOthers();
        counter = seen + 1;
        LeaveCriticalSection(&section_);
        LeaveCriticalSection(&section_);
      }
    }));
  }
  for (auto& thread : threads) thread->Join();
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
