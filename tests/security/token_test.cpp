#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"

namespace {

// The two-call protocol: ask for the size, then fetch into a block of that size.
std::vector<BYTE> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS infoClass) {
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, infoClass, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(needed, DWORD(0));
  std::vector<BYTE> block(needed);
  // One byte short fails the same way.
  DWORD again = 0;
  EXPECT_FALSE(GetTokenInformation(token, infoClass, block.data(), needed - 1, &again));
  EXPECT_EQ(again, needed);
  DWORD returned = 0;
  EXPECT_TRUE(GetTokenInformation(token, infoClass, block.data(), needed, &returned));
  EXPECT_EQ(returned, needed);
  return block;
}

TEST(Token, ProcessTokenUserAndGroup) {
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(intptr_t(-1)));
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  ASSERT_NE(token, nullptr);

  std::vector<BYTE> user = TokenInfo(token, TokenUser);
  PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  ASSERT_TRUE(IsValidSid(userSid));
  // The SID lies inside the returned block.
  EXPECT_GE(static_cast<BYTE*>(userSid), user.data() + sizeof(TOKEN_USER));
  EXPECT_EQ(static_cast<BYTE*>(userSid) + GetLengthSid(userSid), user.data() + user.size());

  std::vector<BYTE> group = TokenInfo(token, TokenPrimaryGroup);
  PSID groupSid = reinterpret_cast<TOKEN_PRIMARY_GROUP*>(group.data())->PrimaryGroup;
  ASSERT_TRUE(IsValidSid(groupSid));
  EXPECT_FALSE(EqualSid(userSid, groupSid));
  EXPECT_TRUE(EqualSid(userSid, userSid));

  EXPECT_TRUE(CloseHandle(token));
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Token, AccessAndArgumentErrors) {
  HANDLE token = nullptr;
  // Without TOKEN_QUERY the handle cannot be queried.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  CloseHandle(token);

  // Generic read access brings TOKEN_QUERY.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), GENERIC_READ, &token));
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  CloseHandle(token);

  SetLastError(0);
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(intptr_t(0x7FF0)), TOKEN_QUERY, &token));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Sid, ValidityAndWellKnownValues) {
  BYTE everyone[] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};                      // S-1-1-0
  BYTE administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};  // S-1-5-32-544
  BYTE users[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 2, 0, 0};           // S-1-5-32-545
  BYTE badRevision[] = {2, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  BYTE tooManyParts[8 + 4 * 16] = {1, 16, 0, 0, 0, 0, 0, 5};
  EXPECT_TRUE(IsWellKnownSid(everyone, WinWorldSid));
  EXPECT_TRUE(IsWellKnownSid(administrators, WinBuiltinAdministratorsSid));
  EXPECT_TRUE(IsWellKnownSid(users, WinBuiltinUsersSid));
  EXPECT_FALSE(IsWellKnownSid(users, WinBuiltinAdministratorsSid));
  EXPECT_FALSE(IsWellKnownSid(everyone, WinLocalSystemSid));
  EXPECT_EQ(GetLengthSid(administrators), DWORD(16));
  EXPECT_FALSE(IsValidSid(badRevision));
  EXPECT_FALSE(IsValidSid(tooManyParts));
  EXPECT_FALSE(IsValidSid(nullptr));
  EXPECT_FALSE(EqualSid(badRevision, badRevision));
  EXPECT_FALSE(EqualSid(administrators, users));
}

}  // namespace
