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

// A variable's value, in UTF-16, through the two-call size protocol.
TEST(EnvironmentVariable, GivesTheValueOrTheSizeItNeeds) {
  ASSERT_EQ(setenv("HCY_ENVIRONMENT_TEST", "Grüße=1", 1), 0);
  ASSERT_EQ(setenv("HCY_ENVIRONMENT_EMPTY", "", 1), 0);
  unsetenv("HCY_ENVIRONMENT_ABSENT");
  EXPECT_EQ(GetEnvironmentVariableW(u"HCY_ENVIRONMENT_TEST", nullptr, 0), 8u);
  WCHAR small[7];
  EXPECT_EQ(GetEnvironmentVariableW(u"HCY_ENVIRONMENT_TEST", small, 7), 8u);
  WCHAR value[8];
  SetLastError(1);
  EXPECT_EQ(GetEnvironmentVariableW(u"HCY_ENVIRONMENT_TEST", value, 8), 7u);
  EXPECT_EQ(std::u16string(value), u"Grüße=1");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  SetLastError(1);
  EXPECT_EQ(GetEnvironmentVariableW(u"HCY_ENVIRONMENT_EMPTY", value, 8), 0u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(value[0], u'\0');
  EXPECT_EQ(GetEnvironmentVariableW(u"HCY_ENVIRONMENT_ABSENT", value, 8), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_EQ(GetEnvironmentVariableW(u"hcy_environment_test", value, 8), 0u);  // names compare exactly
  unsetenv("HCY_ENVIRONMENT_TEST");
  unsetenv("HCY_ENVIRONMENT_EMPTY");
}

}  // namespace
