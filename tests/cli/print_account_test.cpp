// print --user: the file and the machine root are reached with the rights of the account
// the job runs as, and the command says which of them that account cannot reach.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/platform_test.h"
#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class PrintAccountTest : public CliTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to print as another account";
    HANDLE nobody = nullptr;
    if (!PlatformTokenForUser("nobody", &nobody)) GTEST_SKIP() << "no account \"nobody\"";
    CloseHandle(nobody);
    InstallMonitor();
  }
  // Lets every account into the test's folder (a fresh temporary folder is private).
  void OpenTestFolder() { fs::permissions(temp_.path(), fs::perms(0755)); }
};

TEST_F(PrintAccountTest, AFileTheAccountCannotReadIsRefusedAndOneItCanReadPrints) {
  OpenTestFolder();
  const std::string secret = temp_.At("secret.prn");
  WriteFile(secret, "root's alone\f");
  fs::permissions(secret, fs::perms(0600));
  const std::string open = temp_.At("open.prn");
  WriteFile(open, "anyone's\f");
  fs::permissions(open, fs::perms(0644));

  ProgramResult refused = InRoot({"print", secret, "--user", "nobody", "--timeout", "30"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err, "halcyra: cannot print " + secret + ": the account \"nobody\" cannot open it for reading\n");
  EXPECT_EQ(refused.out, "");  // no job was spooled
  EXPECT_EQ(InRoot({"jobs"}).out, "No filed jobs.\n");

  ProgramResult printed = InRoot({"print", open, "--user", "nobody", "--timeout", "30"});
  EXPECT_EQ(printed.exitCode, 0) << printed.out << printed.err;
  EXPECT_NE(printed.out.find("data.prn: the 9 bytes of " + open + "\n"), std::string::npos) << printed.out;
}

TEST_F(PrintAccountTest, AMachineRootTheAccountCannotReachIsNamedBeforeTheJobStarts) {
  // The test's folder, which holds the root, stays private to root; the file is readable.
  fs::permissions(temp_.path(), fs::perms(0700));
  ProgramResult result = InRoot({"print", "/etc/passwd", "--user", "nobody", "--timeout", "30"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("halcyra: the account \"nobody\" cannot enter " + temp_.path() +
                                 ", on the way to the machine root " + Root() + ";",
                             0),
            0u)
      << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(InRoot({"jobs"}).out, "No filed jobs.\n");
}

}  // namespace
}  // namespace hcy::test
