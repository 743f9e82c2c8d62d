#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform_cxx.h"

namespace {

std::vector<std::u16string> Entries(const WCHAR* block) {
  std::vector<std::u16string> entries;
  for (const WCHAR* at = block; *at; at += entries.back().size() + 1) entries.emplace_back(at);
  return entries;
}

// The block is this process's environment, in UTF-16, and is not taken from the global heap.
TEST(EnvironmentBlock, HoldsTheProcessEnvironment) {
  ASSERT_EQ(setenv("HCY_ENVIRONMENT_TEST", "Grüße=1", 1), 0);
  ULONGLONG allocations = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION);
  LPWCH block = GetEnvironmentStringsW();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION), allocations);
  std::vector<std::u16string> entries = Entries(block);
  size_t count = 0;
  for (char** entry = environ; *entry; ++entry) ++count;
  EXPECT_EQ(entries.size(), count);
  EXPECT_NE(std::find(entries.begin(), entries.end(), u"HCY_ENVIRONMENT_TEST=Grüße=1"), entries.end());
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
  unsetenv("HCY_ENVIRONMENT_TEST");
}

}  // namespace
