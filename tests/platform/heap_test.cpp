// Global heap blocks and the allocation-failure hook.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform_test.h"
#include "tests/support/last_error.h"

namespace {

class HeapTest : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore_ = PlatformTestLiveBlocks(); }
  void TearDown() override {
    PlatformTestFailCalls(0, 0, 0, FALSE);
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_) << "a test leaked heap blocks";
  }
  LONGLONG liveBefore_ = 0;
};

TEST_F(HeapTest, FixedBlocksHaveTheirSizeAndZeroInitWhenAsked) {
  // A dirty block of the same size is freed first, so a zero-filled one likely reuses it.
  auto* dirty = static_cast<unsigned char*>(GlobalAlloc(GMEM_FIXED, 200));
  ASSERT_NE(dirty, nullptr);
  memset(dirty, 0xAB, 200);
  EXPECT_EQ(GlobalSize(dirty), 200u);
  EXPECT_EQ(GlobalFree(dirty), nullptr);

  auto* zeroed = static_cast<unsigned char*>(GlobalAlloc(GPTR, 200));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(zeroed[i], 0) << "byte " << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 8, 0u);
  EXPECT_EQ(GlobalFree(zeroed), nullptr);

  void* empty = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  EXPECT_EQ(GlobalFree(empty), nullptr);
}

TEST_F(HeapTest, MoveableBlocksAndImpossibleSizesAreRefused) {
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 16), nullptr);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  SetLastError(0);
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, SIZE_MAX - 8), nullptr);
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(HeapTest, FreeingNullIsASuccess) {
  SetLastError(1234);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_LAST_ERROR(1234u);
}

TEST_F(HeapTest, ForeignAndDoubleFreedBlocksAreReturnedWithInvalidHandle) {
  alignas(16) unsigned char stackBytes[64] = {};
  void* block = GlobalAlloc(GMEM_FIXED, 32);
  ASSERT_NE(block, nullptr);
  void* inside = static_cast<unsigned char*>(block) + 16;
  void* foreign[] = {stackBytes + 16, inside};
  for (void* pointer : foreign) {
    SetLastError(0);
    EXPECT_EQ(GlobalFree(pointer), pointer);
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
    EXPECT_EQ(GlobalSize(pointer), 0u);
  }
  EXPECT_EQ(GlobalFree(block), nullptr);
  SetLastError(0);
  EXPECT_EQ(GlobalFree(block), block);
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalSize(block), 0u);
}

TEST_F(HeapTest, LiveBlocksAndAllocationCallsAreCounted) {
  ULONGLONG calls = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION);
  void* a = GlobalAlloc(GMEM_FIXED, 8);
  void* b = GlobalAlloc(GPTR, 8);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 8), nullptr);  // refused calls count too
  EXPECT_EQ(PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION), calls + 3);
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_ + 2);
  GlobalFree(a);
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_ + 1);
  GlobalFree(a);  // a double free changes nothing
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore_ + 1);
  GlobalFree(b);
}

// Which of six allocations succeed for a given hook setting.
struct FailureCase {
  ULONGLONG n;
  BOOL andEveryLater;
  const char* outcome;  // '+' succeeds, '-' fails, per allocation
};

void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << "fail " << c.n << (c.andEveryLater ? " and later" : " only");
}

class AllocationFailureTest : public HeapTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AllocationFailureTest, FailsTheChosenAllocations) {
  const FailureCase& c = GetParam();
  PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, c.n, c.andEveryLater);
  std::string outcome;
  std::vector<void*> blocks;
  for (int i = 0; i < 6; ++i) {
    SetLastError(0);
    void* block = GlobalAlloc(GPTR, 16);
    if (block) {
      blocks.push_back(block);
      outcome += '+';
    } else {
      EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
      outcome += '-';
    }
  }
  for (void* block : blocks) GlobalFree(block);
  EXPECT_EQ(outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Hook, AllocationFailureTest,
                         ::testing::Values(FailureCase{0, FALSE, "++++++"}, FailureCase{1, FALSE, "-+++++"},
                                           FailureCase{3, FALSE, "++-+++"}, FailureCase{3, TRUE, "++----"},
                                           FailureCase{1, TRUE, "------"}, FailureCase{7, TRUE, "++++++"}));

TEST_F(HeapTest, SwitchingTheHookOffStopsFailures) {
  PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, 1, TRUE);
  EXPECT_EQ(GlobalAlloc(GPTR, 4), nullptr);
  PlatformTestFailCalls(0, 0, 0, FALSE);
  void* block = GlobalAlloc(GPTR, 4);
  EXPECT_NE(block, nullptr);
  GlobalFree(block);
}

TEST_F(HeapTest, HookAndCountsHoldUnderConcurrentUse) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 500;
  constexpr ULONGLONG kFirstFailure = 1001;
  PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, kFirstFailure, TRUE);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < kPerThread; ++i) {
        void* block = GlobalAlloc(GMEM_FIXED, 24);
        if (!block) {
          ++failures;
          continue;
        }
        memset(block, 0x5A, 24);
        if (GlobalFree(block) != nullptr) ADD_FAILURE() << "a live block was not freed";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), kThreads * kPerThread - static_cast<int>(kFirstFailure - 1));
}

}  // namespace
