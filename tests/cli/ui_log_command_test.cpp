// halcyra log --ui: the UI program's lines of every account, each account's
// from its own folder, and no lines from a folder planted under another
// account's name.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

std::string SidOf(uid_t uid) { return uid == 0 ? "S-1-5-18" : "S-1-5-21-0-0-0-" + std::to_string(uid); }

TEST_F(CliTest, LogUiShowsEveryAccountsLogAndNoPlantedOne) {
  InstallMonitor();
  std::string own = "UI-" + SidOf(getuid());
  std::string planted = "UI-" + SidOf(getuid() + 1);  // named for another account, owned by this one
  std::filesystem::create_directories(DataFolder() + "/" + own);
  std::filesystem::create_directories(DataFolder() + "/" + planted);
  WriteFile(DataFolder() + "/" + own + "/zolUI_20210610.log", "own line\r\n");
  WriteFile(DataFolder() + "/" + planted + "/zolUI_20210610.log", "forged line\r\n");
  WriteFile(DataFolder() + "/zolUI_20210610.log", "shared line\r\n");

  ProgramResult log = InRoot({"log", "--ui", "--day", "20210610"});
  EXPECT_EQ(log.exitCode, 0) << log.err;
  const passwd *account = getpwuid(getuid());
  EXPECT_EQ(log.out, "shared line\r\n==> C:\\ProgramData\\Corvantis\\Halcyra\\" + own + "\\zolUI_20210610.log (" +
                         std::string(account ? account->pw_name : "uid " + std::to_string(getuid())) +
                         ") <==\nown line\r\n");
  EXPECT_NE(log.err.find("C:\\ProgramData\\Corvantis\\Halcyra\\" + planted + " is not a folder of the account"),
            std::string::npos)
      << log.err;
}

// The page count of a record is unsigned: the largest is read as it is, a negative one is
// no record of the UI program's.
TEST_F(CliTest, JobsReadsThePageCountAsUnsigned) {
  InstallMonitor();
  std::string jobs = DataFolder() + "/Jobs/";
  std::filesystem::create_directories(jobs + "20210610120000000-7");
  std::filesystem::create_directories(jobs + "20210610120000000-8");
  WriteFile(jobs + "20210610120000000-7/job.json",
            "{\"jobId\": 7, \"document\": \"a\", \"pages\": 4294967295, \"outcome\": \"completed\", \"bytes\": 1}\n");
  WriteFile(jobs + "20210610120000000-8/job.json",
            "{\"jobId\": 8, \"document\": \"b\", \"pages\": -1, \"outcome\": \"completed\", \"bytes\": 1}\n");
  ProgramResult listed = InRoot({"jobs", "--json"});
  EXPECT_NE(listed.out.find("\"jobId\": 7, \"document\": \"a\", \"pages\": 4294967295,"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("\"jobId\": 8"), std::string::npos) << listed.out;
  EXPECT_NE(listed.err.find("20210610120000000-8"), std::string::npos) << listed.err;
}

}  // namespace
}  // namespace hcy::test
