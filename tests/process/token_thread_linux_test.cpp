#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/process/probe_fixture.h"
#include "tests/support/last_error.h"

namespace {

using hcy::test::OnOwnThread;

constexpr DWORD kOtherUid = 1234;

// A uid that is not the process's own.
DWORD OtherUid() { return geteuid() == kOtherUid ? kOtherUid + 1 : kOtherUid; }

// The TokenUser record of a token (the SID included).
std::vector<BYTE> UserOf(HANDLE token) {
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> block(needed);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, block.data(), needed, &needed));
  return block;
}

bool SameUser(HANDLE left, HANDLE right) {
  std::vector<BYTE> a = UserOf(left);
  std::vector<BYTE> b = UserOf(right);
  if (a.empty() || b.empty()) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(a.data())->User.Sid,
                  reinterpret_cast<TOKEN_USER*>(b.data())->User.Sid);
}

struct Token {
  HANDLE handle = nullptr;
  ~Token() {
    if (handle) CloseHandle(handle);
  }
};

DWORD OpenThreadTokenError() {
  Token token;
  SetLastError(0);
  if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token.handle)) return 0;
  EXPECT_EQ(token.handle, nullptr);
  return GetLastError();
}

// The thread's token is the impersonated user's; the process token and other threads stay
// as they were; stopping and resuming with SetThreadToken works as the log writer uses it.
TEST(ThreadToken, FollowsTheThreadsImpersonation) {
  Token user, process;
  ASSERT_TRUE(PlatformTokenForUid(OtherUid(), &user.handle));
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process.handle));
  ASSERT_FALSE(SameUser(user.handle, process.handle));
  OnOwnThread([&] {
    ASSERT_TRUE(ImpersonateLoggedOnUser(user.handle));
    Token thread;
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY | TOKEN_IMPERSONATE, TRUE, &thread.handle));
    EXPECT_TRUE(SameUser(thread.handle, user.handle));

    Token processNow;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &processNow.handle));
    EXPECT_TRUE(SameUser(processNow.handle, process.handle));
    std::thread([] { EXPECT_EQ(OpenThreadTokenError(), DWORD(ERROR_NO_TOKEN)); }).join();

    ASSERT_TRUE(SetThreadToken(nullptr, nullptr));
    EXPECT_EQ(OpenThreadTokenError(), DWORD(ERROR_NO_TOKEN));
    HANDLE self = GetCurrentThread();
    ASSERT_TRUE(SetThreadToken(&self, thread.handle));
    EXPECT_EQ(OpenThreadTokenError(), DWORD(0));
    EXPECT_TRUE(RevertToSelf());
    EXPECT_EQ(OpenThreadTokenError(), DWORD(ERROR_NO_TOKEN));
  });
}

struct DuplicateCase {
  const char* what;
  HANDLE* source;
  DWORD access;
  SECURITY_IMPERSONATION_LEVEL level;
  TOKEN_TYPE type;
  DWORD error;  // 0: the copy is made
};

TEST(DuplicateToken, LevelsTypesAndRights) {
  Token primary, queryOnly, impersonation, identification;
  ASSERT_TRUE(PlatformTokenForUid(kOtherUid, &primary.handle));
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &queryOnly.handle));
  ASSERT_TRUE(DuplicateTokenEx(primary.handle, 0, nullptr, SecurityImpersonation, TokenImpersonation,
                               &impersonation.handle));
  ASSERT_TRUE(DuplicateTokenEx(primary.handle, 0, nullptr, SecurityIdentification, TokenImpersonation,
                               &identification.handle));
  HANDLE bogus = reinterpret_cast<HANDLE>(intptr_t(0x7FF0));
  const DuplicateCase cases[] = {
      {"the monitor's primary copy", &impersonation.handle, TOKEN_ALL_ACCESS, SecurityImpersonation,
       TokenPrimary, 0},
      {"primary of primary", &primary.handle, TOKEN_ALL_ACCESS, SecurityAnonymous, TokenPrimary, 0},
      {"lower level", &impersonation.handle, 0, SecurityIdentification, TokenImpersonation, 0},
      {"raise level", &identification.handle, 0, SecurityImpersonation, TokenImpersonation,
       ERROR_BAD_IMPERSONATION_LEVEL},
      {"primary from identification", &identification.handle, 0, SecurityImpersonation, TokenPrimary,
       ERROR_BAD_IMPERSONATION_LEVEL},
      {"no duplicate right", &queryOnly.handle, 0, SecurityImpersonation, TokenPrimary, ERROR_ACCESS_DENIED},
      {"bad type", &primary.handle, 0, SecurityImpersonation, TOKEN_TYPE(3), ERROR_INVALID_PARAMETER},
      {"bad handle", &bogus, 0, SecurityImpersonation, TokenPrimary, ERROR_INVALID_HANDLE},
  };
  for (const DuplicateCase& test : cases) {
    SCOPED_TRACE(test.what);
    Token copy;
    SetLastError(0);
    BOOL made = DuplicateTokenEx(*test.source, test.access, nullptr, test.level, test.type, &copy.handle);
    EXPECT_EQ(made, test.error == 0);
    if (test.error != 0) {
      EXPECT_LAST_ERROR(test.error);
      EXPECT_EQ(copy.handle, nullptr);
    } else {
      EXPECT_TRUE(SameUser(copy.handle, primary.handle));  // access 0 kept TOKEN_QUERY
    }
  }

  // A token below impersonation level, or a primary one for SetThreadToken, is refused.
  OnOwnThread([&] {
    SetLastError(0);
    EXPECT_FALSE(ImpersonateLoggedOnUser(identification.handle));
    EXPECT_LAST_ERROR(ERROR_BAD_IMPERSONATION_LEVEL);
    EXPECT_FALSE(SetThreadToken(nullptr, identification.handle));
    EXPECT_LAST_ERROR(ERROR_BAD_IMPERSONATION_LEVEL);
    EXPECT_FALSE(SetThreadToken(nullptr, primary.handle));
    EXPECT_LAST_ERROR(ERROR_BAD_TOKEN_TYPE);
    EXPECT_EQ(OpenThreadTokenError(), DWORD(ERROR_NO_TOKEN));
  });
}

TEST(AccountToken, ByNameAndByUid) {
  Token root, rootByUid, other;
  ASSERT_TRUE(PlatformTokenForUser("root", &root.handle));
  ASSERT_TRUE(PlatformTokenForUid(0, &rootByUid.handle));
  ASSERT_TRUE(PlatformTokenForUid(OtherUid(), &other.handle));
  EXPECT_TRUE(SameUser(root.handle, rootByUid.handle));
  EXPECT_FALSE(SameUser(root.handle, other.handle));
  std::vector<BYTE> user = UserOf(root.handle);
  EXPECT_TRUE(IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, WinLocalSystemSid));

  HANDLE unknown = reinterpret_cast<HANDLE>(intptr_t(1));
  SetLastError(0);
  EXPECT_FALSE(PlatformTokenForUser("no-such-account-hcy", &unknown));
  EXPECT_LAST_ERROR(ERROR_NONE_MAPPED);
  EXPECT_EQ(unknown, nullptr);
}

// ---- The thread's file-system identity ----------------------------------------------------

class FileIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    shared = root.At("drive_c/shared");
    std::filesystem::create_directories(shared);
    chmod(shared.c_str(), 0777);
  }

  // Creates C:\shared\<name> and tells whether its owner is the token's user.
  static bool CreatedAs(const char16_t* name, HANDLE token) {
    std::u16string path = std::u16string(u"C:\\shared\\") + name;
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    if (file == INVALID_HANDLE_VALUE) return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_EQ(GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor),
              DWORD(ERROR_SUCCESS));
    std::vector<BYTE> user = UserOf(token);
    bool same = owner && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    LocalFree(descriptor);
    CloseHandle(file);
    return same;
  }

  hcy::test::TempMachineRoot root;
  std::string shared;
};

std::vector<gid_t> ThreadGroups() {
  std::vector<gid_t> groups(size_t(getgroups(0, nullptr)));
  groups.resize(size_t(getgroups(int(groups.size()), groups.data())));
  return groups;
}

// As root, the impersonating thread creates and opens files as the user and has the user's
// groups; the process's other threads keep root's identity and groups meanwhile.
TEST_F(FileIdentity, RootThreadActsAsTheImpersonatedUser) {
  if (!hcy::test::IsRoot()) GTEST_SKIP() << "only root switches identities";
  chmod(root.path().c_str(), 0755);
  std::string secret = shared + "/secret";
  std::ofstream(secret) << "root only";
  chmod(secret.c_str(), 0600);
  Token user, self;
  // An account with a group of its own, which root's threads do not have.
  if (!PlatformTokenForUser("nobody", &user.handle)) GTEST_SKIP() << "no account nobody";
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self.handle));
  std::vector<gid_t> groups = ThreadGroups();
  struct group* nogroup = getgrnam("nogroup");
  std::vector<gid_t> userGroups = {nogroup ? nogroup->gr_gid : 65534};
  ASSERT_NE(groups, userGroups);

  std::mutex lock;
  std::condition_variable changed;
  int stage = 0;  // 1: the thread impersonates, 2: the test thread has looked
  auto moveTo = [&](int next) {
    std::lock_guard<std::mutex> guard(lock);
    stage = next;
    changed.notify_all();
  };
  auto awaitStage = [&](int wanted) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return stage >= wanted; });
  };
  std::thread impersonating([&] {
    if (ImpersonateLoggedOnUser(user.handle)) {
      EXPECT_EQ(ThreadGroups(), userGroups);
      EXPECT_TRUE(CreatedAs(u"by-user", user.handle));
      SetLastError(0);
      EXPECT_EQ(CreateFileW(u"C:\\shared\\secret", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                            nullptr),
                INVALID_HANDLE_VALUE);
      EXPECT_LAST_ERROR(ERROR_ACCESS_DENIED);
    } else {
      ADD_FAILURE() << "ImpersonateLoggedOnUser: " << GetLastError();
    }
    moveTo(1);
    awaitStage(2);
    RevertToSelf();
    EXPECT_EQ(ThreadGroups(), groups);
    EXPECT_TRUE(CreatedAs(u"after-revert", self.handle));
  });
  awaitStage(1);
  EXPECT_TRUE(CreatedAs(u"by-other-thread", self.handle));
  EXPECT_EQ(ThreadGroups(), groups);
  moveTo(2);
  impersonating.join();
}

// A process that is not root impersonates without switching identity and cannot start a
// program as another user. As root the check runs in a child that became uid 1234.
TEST_F(FileIdentity, WithoutRootIdentityStaysTheProcesss) {
  if (hcy::test::IsRoot()) chmod(root.path().c_str(), 0755);
  auto body = [this]() -> int {
    Token other, self;
    if (!PlatformTokenForUid(uint32_t(geteuid()) + 1, &other.handle)) return 1;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &self.handle)) return 2;
    if (!ImpersonateLoggedOnUser(other.handle)) return 3;
    Token thread;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread.handle)) return 4;
    if (!SameUser(thread.handle, other.handle)) return 5;
    if (!CreatedAs(u"not-switched", self.handle)) return 6;
    hcy::test::StartedProcess started;
    std::u16string line = u" x";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    SetLastError(0);
    if (CreateProcessAsUserW(other.handle, u"C:\\missing.exe", line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &started.info)) {
      return 7;
    }
    if (GetLastError() != DWORD(ERROR_PRIVILEGE_NOT_HELD)) return 8;
    RevertToSelf();
    return 0;
  };
  if (!hcy::test::IsRoot()) {
    EXPECT_EQ(body(), 0);
    return;
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUid) != 0 || setuid(kOtherUid) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

}  // namespace
