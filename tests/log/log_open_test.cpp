// How the day's file is opened: without sharing, and never through a planted file.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/file_trust.h"
#include "log/log_writer.h"
#include "platform/platform_cxx.h"
#include "tests/log/held_file.h"
#include "tests/log/log_fixture.h"

namespace hcy::test {
namespace {

const char16_t kTodayLog[] = u"C:\\ProgramData\\Corvantis\\Halcyra\\zolCL_20210610.log";
const uid_t kOtherUser = 1234;

class LogOpenTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    PrepareLogPath();
  }
  std::string Today() const { return LogFileOf(2021, 6, 10); }
};

void Store(const std::string& hostPath, const std::string& text) {
  std::ofstream(hostPath, std::ios::binary) << text;
}

TEST_F(LogOpenTest, LineIsDroppedWhileAnotherProcessHoldsTheFile) {
  struct Case {
    const char* name;
    DWORD access;
    DWORD shareMode;
  };
  const Case cases[] = {
      {"writer sharing nothing", GENERIC_WRITE, 0},
      {"reader sharing nothing", GENERIC_READ, 0},
      {"reader sharing everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Today());
    WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
    Advance(2000);
    {
      HeldFile holder(kTodayLog, c.access, c.shareMode);
      ASSERT_TRUE(holder.holding()) << c.name;
      WriteLog(FALSE, u"TRUE", u"", u"lost");
    }
    Advance(3000);
    WriteLog(FALSE, u"TRUE", u"", u"after");

    std::vector<std::string> lines = Lines(Today());
    ASSERT_EQ(lines.size(), 2u) << c.name;
    // The dropped line still moved the timer: the step counts from it.
    EXPECT_EQ(lines[1].substr(19), ",  5.000000,003.000000,after,TRUE,") << c.name;
  }
}

TEST_F(LogOpenTest, PlantedFileInPlaceOfTheDaysLogIsNotWritten) {
  const std::string outside = root().At("outside.txt");
  const std::string missing = root().At("never-created.txt");
  struct Case {
    const char* name;
    std::function<void(const std::string& log)> plant;
    bool appended;  // only for the control case: an ordinary file of the monitor's account
  };
  const Case cases[] = {
      {"own file", [&](const std::string& log) { Store(log, "original\r\n"); }, true},
      {"symbolic link to a file elsewhere",
       [&](const std::string& log) { std::filesystem::create_symlink(outside, log); }, false},
      {"symbolic link to a missing file",
       [&](const std::string& log) { std::filesystem::create_symlink(missing, log); }, false},
      {"hard link to another file", [&](const std::string& log) { std::filesystem::create_hard_link(outside, log); },
       false},
      {"file of another account",
       [&](const std::string& log) {
         Store(log, "original\r\n");
         ASSERT_EQ(chown(log.c_str(), kOtherUser, kOtherUser), 0);
       },
       false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(Today());
    std::filesystem::remove(missing);
    Store(outside, "outside\r\n");
    c.plant(Today());
    const std::string before = ReadBytes(Today());

    WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
    WriteLog(FALSE, u"TRUE", u"", u"next");

    EXPECT_EQ(ReadBytes(outside), "outside\r\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(missing)) << c.name;
    if (c.appended) {
      EXPECT_EQ(Lines(Today()).size(), 3u) << c.name;
    } else {
      EXPECT_EQ(ReadBytes(Today()), before) << c.name;
    }
  }
}

TEST_F(LogOpenTest, LineWrittenWhileImpersonatingBelongsToTheMonitorsAccount) {
  HANDLE user = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(kOtherUser, &user));
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  WriteLog(FALSE, u"TRUE", u"", u"Qv3WritePort");
  // The thread acts for the user again once the line is written.
  HANDLE resumed = nullptr;
  bool stillImpersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &resumed);
  RevertToSelf();
  if (resumed != nullptr) CloseHandle(resumed);
  CloseHandle(user);

  EXPECT_TRUE(stillImpersonating);
  struct stat info = {};
  ASSERT_EQ(stat(Today().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(Lines(Today()).size(), 2u);
}

// The log file may belong to the monitor's account, LocalSystem or Administrators: Windows
// gives a file that a service creates to Administrators. Checked by a child that runs as
// an ordinary account, so the owners differ from its own.
TEST_F(LogOpenTest, LogFilesOfTheTrustedOwnersAreAccepted) {
  if (geteuid() != 0) GTEST_SKIP() << "a second account needs root";
  const uid_t kThirdUser = 4321;
  const struct {
    const char* name;
    uid_t owner;
    bool trusted;
  } cases[] = {
      {"owned by LocalSystem", 0, true},
      {"owned by the process's own account", kOtherUser, true},
      {"owned by another account", kThirdUser, false},
  };
  // The child reaches the machine root and the files, and nothing else changes.
  ASSERT_EQ(chmod(root().path().c_str(), 0755), 0);
  std::vector<std::u16string> names;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string name = "owner" + std::to_string(i) + ".log";
    Store(DataFile(name), "original\r\n");
    ASSERT_EQ(chown(DataFile(name).c_str(), cases[i].owner, cases[i].owner), 0);
    names.push_back(std::u16string(kDataFolder) + u"\\" + Wide(name));
  }

  pid_t child = fork();
  if (child == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(255);
    int trusted = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      HANDLE file = CreateFileW(names[i].c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (file == INVALID_HANDLE_VALUE) _exit(254);
      if (IsTrustedLogFile(file)) trusted |= 1 << i;
      CloseHandle(file);
    }
    _exit(trusted);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  int trusted = WEXITSTATUS(status);
  ASSERT_LT(trusted, 254) << "the child could not " << (trusted == 255 ? "switch accounts" : "open a file");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ((trusted & (1 << i)) != 0, cases[i].trusted) << cases[i].name;
  }
}

// The thread never goes on unnoticed as the wrong account: when it cannot take up the
// user's impersonation after a line, a line says so and it impersonates nobody.
TEST_F(LogOpenTest, FailedReturnToTheImpersonationIsLoggedAndLeavesNoImpersonation) {
  HANDLE user = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(kOtherUser, &user));
  ASSERT_TRUE(ImpersonateLoggedOnUser(user));
  // The first SetThreadToken ends the impersonation, the second would take it up again.
  PlatformTestFailCalls(PLATFORM_CALLS_THREAD_TOKEN, ERROR_NOT_ENOUGH_MEMORY, 2, FALSE);
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  PlatformTestFailCalls(PLATFORM_CALLS_THREAD_TOKEN, 0, 0, FALSE);
  HANDLE after = nullptr;
  SetLastError(0);
  BOOL impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &after);
  DWORD error = GetLastError();
  if (after != nullptr) CloseHandle(after);
  RevertToSelf();
  CloseHandle(user);

  EXPECT_FALSE(impersonating);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_TOKEN));
  std::vector<std::string> lines = Lines(Today());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(",Qv3StartDocPort,Start,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(",WriteLog : ResumeImpersonation,FALSE,ErrorCode:8"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace hcy::test
