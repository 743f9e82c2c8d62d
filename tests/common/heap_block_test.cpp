#include "common/heap_block.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform_test.h"
#include "tests/support/last_error.h"

namespace {

TEST(AllocZeroed, GivesAZeroFilledBlockThatFreeBlockReleases) {
  const SIZE_T sizes[] = {1, 64, 4096};
  for (SIZE_T size : sizes) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    LONGLONG liveBefore = PlatformTestLiveBlocks();
    auto* block = static_cast<unsigned char*>(AllocZeroed(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore + 1);
    EXPECT_GE(GlobalSize(block), size);
    SIZE_T nonZero = 0;
    for (SIZE_T i = 0; i < size; ++i) nonZero += block[i] != 0;
    EXPECT_EQ(nonZero, 0u);
    EXPECT_TRUE(FreeBlock(block));
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
  }
}

TEST(FreeBlock, NullCountsAsFreedAndAForeignPointerIsRefused) {
  EXPECT_TRUE(FreeBlock(nullptr));
  int notAHeapBlock = 0;
  EXPECT_FALSE(FreeBlock(&notAHeapBlock));
}

TEST(DuplicateString, CopiesTheTextWithItsTerminator) {
  const LPCWSTR texts[] = {u"", u"abc", u"C:\\ProgramData\\Corvantis\uFF1A"};
  for (LPCWSTR text : texts) {
    std::u16string original(text);
    SCOPED_TRACE(testing::Message() << "length " << original.size());
    LPWSTR copy = DuplicateString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_EQ(GlobalSize(copy), (original.size() + 1) * sizeof(WCHAR));
    EXPECT_EQ(std::u16string(copy), original);
    EXPECT_TRUE(FreeBlock(copy));
  }
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
}

// Makes the next allocation fail, and switches the hook off again whatever the test does.
class FailedAllocation : public testing::Test {
 protected:
  void SetUp() override { PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, 1, FALSE); }
  void TearDown() override { PlatformTestFailCalls(0, 0, 0, FALSE); }
};

TEST_F(FailedAllocation, AllocZeroedReturnsNullWithTheHeapError) {
  LONGLONG liveBefore = PlatformTestLiveBlocks();
  SetLastError(0);
  EXPECT_EQ(AllocZeroed(32), nullptr);
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
  // Only the one allocation was refused.
  void* block = AllocZeroed(32);
  EXPECT_NE(block, nullptr);
  EXPECT_TRUE(FreeBlock(block));
}

TEST_F(FailedAllocation, DuplicateStringReturnsNullWithTheHeapError) {
  LONGLONG liveBefore = PlatformTestLiveBlocks();
  SetLastError(0);
  EXPECT_EQ(DuplicateString(u"abc"), nullptr);
  EXPECT_LAST_ERROR(ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore);
}

}  // namespace
