// The product data folder and the choice of the day's log file.
#include <filesystem>
#include <fstream>

#include "log/data_folder.h"
#include "log/log_writer.h"
#include "tests/log/log_fixture.h"

namespace hcy::test {
namespace {

using LogPathTest = LogTest;

TEST_F(LogPathTest, FoldersComeFromTheCommonFolderAndTheStringTable) {
  WCHAR common[LOCAL_PATH_CAPACITY] = {};
  ASSERT_TRUE(GetLocalPath(common));
  EXPECT_EQ(std::u16string(common), u"C:\\ProgramData");

  WCHAR folder[DATA_FOLDER_CAPACITY] = {};
  ASSERT_TRUE(GetDataFolder(folder));
  EXPECT_EQ(std::u16string(folder), kDataFolder);

  // A caller's capacity cuts the folder and still counts as formed.
  WCHAR small[10] = {};
  EXPECT_EQ(FormDataFolder(small, 10), DATA_FOLDER_FORMED);
  EXPECT_EQ(std::u16string(small), u"C:\\Progra");
}

TEST_F(LogPathTest, DayIsChosenWhenAJobStartsNotAtMidnight) {
  SetClock(LocalTime(2021, 6, 10, 23, 59, 50));
  PrepareLogPath();
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  Advance(20000);
  WriteLog(FALSE, u"TRUE", u"", u"Qv3WritePort");

  std::vector<std::string> before = Lines(LogFileOf(2021, 6, 10));
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[1].substr(0, 19), "2021-06-11 00:00:10");
  EXPECT_FALSE(std::filesystem::exists(LogFileOf(2021, 6, 11)));

  PrepareLogPath();  // the next job start on any port
  WriteLog(FALSE, u"TRUE", u"", u"Qv3EndDocPort");
  EXPECT_EQ(Lines(LogFileOf(2021, 6, 10)).size(), 2u);
  std::vector<std::string> after = Lines(LogFileOf(2021, 6, 11));
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find(",Qv3EndDocPort,TRUE,"), std::string::npos);
}

TEST_F(LogPathTest, MissingFolderIsCreatedWithItsParents) {
  std::filesystem::remove_all(root().At("drive_c/ProgramData"));
  PrepareLogPath();
  EXPECT_TRUE(std::filesystem::is_directory(root().At(kDataFolderInRoot)));
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  EXPECT_EQ(Lines(LogFileOf(2021, 6, 10)).size(), 1u);
}

TEST_F(LogPathTest, PresentFolderIsUsedAsItIs) {
  std::filesystem::create_directories(root().At(kDataFolderInRoot));
  std::ofstream(DataFile("zolCL_20210610.log"), std::ios::binary) << "earlier\r\n";
  PrepareLogPath();
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");
  std::vector<std::string> lines = Lines(LogFileOf(2021, 6, 10));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier");
}

}  // namespace
}  // namespace hcy::test
