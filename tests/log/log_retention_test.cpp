// The retention sweep: which names survive, and what the sweep logs.
#include "log/log_retention.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "log/log_writer.h"
#include "platform/platform_cxx.h"
#include "tests/log/log_fixture.h"

namespace hcy::test {
namespace {

class LogRetentionTest : public LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    PrepareLogPath();
    std::filesystem::create_directories(root().At(kDataFolderInRoot));
  }
  void Create(const std::string& name) { std::ofstream(DataFile(name), std::ios::binary) << "x"; }
  std::set<std::string> FilesWithPrefix(const std::string& prefix) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root().At(kDataFolderInRoot))) {
      std::string name = entry.path().filename().string();
      if (name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
    }
    return names;
  }
  // The lines of today's log after the stamp.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const std::string& line : Lines(LogFileOf(2021, 6, 10))) events.push_back(line.substr(19));
    return events;
  }
};

TEST_F(LogRetentionTest, DateDaysAgoStepsBackAcrossMonthsAndYears) {
  struct Case {
    SYSTEMTIME today;
    DWORD daysAgo;
    int year, month, day;
  };
  const Case cases[] = {
      {LocalTime(2021, 6, 10), 0, 2021, 6, 10},  {LocalTime(2021, 6, 10), 9, 2021, 6, 1},
      {LocalTime(2021, 6, 10), 10, 2021, 5, 31}, {LocalTime(2021, 6, 10), 19, 2021, 5, 22},
      {LocalTime(2020, 3, 5), 19, 2020, 2, 15},  {LocalTime(2021, 3, 5), 19, 2021, 2, 14},
      {LocalTime(2021, 1, 10), 19, 2020, 12, 22}, {LocalTime(2000, 3, 1), 1, 2000, 2, 29},
      {LocalTime(1900, 3, 1), 1, 1900, 2, 28},   {LocalTime(2012, 3, 1), 1, 2012, 2, 29},
      {LocalTime(2100, 3, 1), 1, 2100, 2, 28},
  };
  for (const Case& c : cases) {
    SYSTEMTIME today = c.today;
    today.wHour = 17;
    today.wMinute = 42;
    SetClock(today);
    SYSTEMTIME read;
    GetLocalTime(&read);
    SYSTEMTIME date;
    DateDaysAgo(c.daysAgo, &date);
    EXPECT_EQ((std::vector<int>{date.wYear, date.wMonth, date.wDay}), (std::vector<int>{c.year, c.month, c.day}))
        << c.today.wYear << "-" << c.today.wMonth << "-" << c.today.wDay << " minus " << c.daysAgo;
    EXPECT_EQ(date.wDayOfWeek, read.wDayOfWeek);
    EXPECT_EQ(date.wHour, 17);
    EXPECT_EQ(date.wMinute, 42);
  }
}

TEST_F(LogRetentionTest, SweepKeepsTheTwentyDatedNamesOnly) {
  struct Case {
    SYSTEMTIME today;
    std::set<std::string> kept;
    std::set<std::string> deleted;
  };
  const Case cases[] = {
      {LocalTime(2021, 6, 10),
       {"zolUI_20210522.log", "zolUI_20210531.log", "zolUI_20210601.log", "zolUI_20210610.log",
        "ZOLUI_20210609.LOG"},
       {"zolUI_20210521.log", "zolUI_20210611.log", "zolUI_old.log", "zolUI_2021061.log", "zolUI_20200610.log"}},
      {LocalTime(2020, 3, 5), {"zolUI_20200215.log", "zolUI_20200229.log"}, {"zolUI_20200214.log"}},
      {LocalTime(2021, 3, 5), {"zolUI_20210214.log", "zolUI_20210228.log"}, {"zolUI_20210213.log"}},
      {LocalTime(2021, 1, 10), {"zolUI_20201222.log", "zolUI_20201231.log"}, {"zolUI_20201221.log"}},
  };
  for (const Case& c : cases) {
    for (const std::string& name : FilesWithPrefix("zolUI_")) std::filesystem::remove(DataFile(name));
    for (const std::string& name : FilesWithPrefix("ZOLUI_")) std::filesystem::remove(DataFile(name));
    for (const std::string& name : c.kept) Create(name);
    for (const std::string& name : c.deleted) Create(name);
    SetClock(c.today);

    DeleteLogFileName(UI_LOG_FILE_PREFIX);

    std::set<std::string> left = FilesWithPrefix("zolUI_");
    for (const std::string& name : FilesWithPrefix("ZOLUI_")) left.insert(name);
    EXPECT_EQ(left, c.kept) << c.today.wYear << "-" << c.today.wMonth << "-" << c.today.wDay;
  }
}

TEST_F(LogRetentionTest, NothingToSweepWritesOneLineWithThePattern) {
  Create("zolCL_20200101.log");  // another prefix stays out of the search
  DeleteLogFileName(UI_LOG_FILE_PREFIX);
  EXPECT_EQ(Events(), (std::vector<std::string>{
                          ",  0.000000,000.000000,DeleteLogFileName:FindFirstFile,FALSE,"
                          "C:\\ProgramData\\Corvantis\\Halcyra\\zolUI_*.log"}));
  EXPECT_TRUE(std::filesystem::exists(DataFile("zolCL_20200101.log")));
}

TEST_F(LogRetentionTest, EachDeletionIsAnnouncedAndAFailedOneReported) {
  Create("zolUI_old.log");
  std::filesystem::create_directory(DataFile("zolUI_folder.log"));  // matches, cannot be deleted as a file
  Advance(4000);
  DeleteLogFileName(UI_LOG_FILE_PREFIX);
  Advance(1500);
  WriteLog(FALSE, u"TRUE", u"", u"Qv3StartDocPort : OpenPrinter");

  const std::string zero = ",  0.000000,000.000000,";
  const std::string announceOld = zero + "DeleteLogFileName,***,C:\\ProgramData\\Corvantis\\Halcyra\\zolUI_old.log";
  const std::string announceFolder =
      zero + "DeleteLogFileName,***,C:\\ProgramData\\Corvantis\\Halcyra\\zolUI_folder.log";
  const std::string failed = zero + "DeleteLogFileName,FALSE,DeleteFile";
  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 4u);
  // The search order is the folder's; each announcement precedes its own outcome.
  std::vector<std::string> sweep(events.begin(), events.end() - 1);
  if (sweep[0] == announceOld) {
    EXPECT_EQ(sweep, (std::vector<std::string>{announceOld, announceFolder, failed}));
  } else {
    EXPECT_EQ(sweep, (std::vector<std::string>{announceFolder, failed, announceOld}));
  }
  // Every sweep line reset the timer, so the next line counts from the last of them.
  EXPECT_EQ(events.back(), ",  1.500000,001.500000,Qv3StartDocPort : OpenPrinter,TRUE,");
  EXPECT_FALSE(std::filesystem::exists(DataFile("zolUI_old.log")));
  EXPECT_TRUE(std::filesystem::is_directory(DataFile("zolUI_folder.log")));
}

TEST_F(LogRetentionTest, OwnPrefixSweepKeepsTodaysLog) {
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  Create("zolCL_20210101.log");
  DeleteLogFileName(LOG_FILE_PREFIX);
  EXPECT_EQ(FilesWithPrefix("zolCL_"), (std::set<std::string>{"zolCL_20210610.log"}));
  EXPECT_EQ(Events().size(), 2u);  // the job's line and one announcement
}

}  // namespace
}  // namespace hcy::test
