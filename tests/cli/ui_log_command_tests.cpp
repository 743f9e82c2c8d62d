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

}  // namespace
}  // namespace hcy::test
