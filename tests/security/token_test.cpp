#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "tests/support/last_error.h"
#include "tests/support/wine.h"

namespace {

// The two-call protocol: ask for the size, then fetch into a block of that size.
std::vector<BYTE> TokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS infoClass) {
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, infoClass, nullptr, 0, &needed));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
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
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

TEST(Token, AccessAndArgumentErrors) {
  HANDLE token = nullptr;
  // Without TOKEN_QUERY the handle cannot be queried.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token));
  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
  CloseHandle(token);

  // Generic read access brings TOKEN_QUERY.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), GENERIC_READ, &token));
  SetLastError(0);
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  CloseHandle(token);

  SetLastError(0);
  EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(intptr_t(0x7FF0)), TOKEN_QUERY, &token));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

// A process opened by its id: its token needs a query right on the process handle, and
// names the account the process runs as.
TEST(Token, TokenOfAProcessOpenedByItsId) {
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
  std::vector<BYTE> ownUser = TokenInfo(own, TokenUser);
  CloseHandle(own);

  const struct {
    DWORD processAccess;
    DWORD error;  // of OpenProcessToken, 0 when it succeeds
  } cases[] = {
      {PROCESS_QUERY_LIMITED_INFORMATION, 0},
      {PROCESS_QUERY_INFORMATION, 0},
      {SYNCHRONIZE, ERROR_ACCESS_DENIED},
      {PROCESS_TERMINATE, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.processAccess);
    // Wine opens the token through any process handle, whatever access the handle carries.
    if (c.error == ERROR_ACCESS_DENIED && hcy::test::RunningOnWine()) continue;
    HANDLE process = OpenProcess(c.processAccess, FALSE, GetCurrentProcessId());
    ASSERT_NE(process, nullptr) << GetLastError();
    HANDLE token = nullptr;
    SetLastError(0);
    BOOL opened = OpenProcessToken(process, TOKEN_QUERY, &token);
    EXPECT_EQ(opened ? DWORD(0) : GetLastError(), c.error);
    if (opened) {
      std::vector<BYTE> user = TokenInfo(token, TokenUser);
      EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid,
                           reinterpret_cast<TOKEN_USER*>(ownUser.data())->User.Sid));
      CloseHandle(token);
    }
    CloseHandle(process);
  }
}

// The default owner of what the token's user creates: the user, or Administrators for an
// elevated administrator.
TEST(Token, DefaultOwnerIsTheUserOrAdministrators) {
  if (hcy::test::RunningOnWine()) {
    GTEST_SKIP() << "Wine's token names the group Domain Users (S-1-5-21-0-0-0-513) as its default owner";
  }
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<BYTE> user = TokenInfo(token, TokenUser);
  std::vector<BYTE> owner = TokenInfo(token, TokenOwner);
  CloseHandle(token);
  PSID ownerSid = reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner;
  ASSERT_TRUE(IsValidSid(ownerSid));
  EXPECT_EQ(static_cast<BYTE*>(ownerSid) + GetLengthSid(ownerSid), owner.data() + owner.size());
  EXPECT_TRUE(EqualSid(ownerSid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) ||
              IsWellKnownSid(ownerSid, WinBuiltinAdministratorsSid));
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
