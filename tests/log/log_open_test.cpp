// How the day's file is opened: without sharing, and never through a planted file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "log/log_writer.h"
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

}  // namespace
}  // namespace hcy::test
