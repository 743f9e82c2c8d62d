// halcyra setup --cups and uninstall --cups: the backend and its configuration land where
// CUPS looks, with the owner and modes that make cupsd run the backend as root, and leave
// again; a machine root the backend would refuse gets nothing installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cups/cups_job_fixture.h"
#include "tests/cups/private_cupsd.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class CupsInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = CupsSkipReason();
    if (!reason.empty()) GTEST_SKIP() << reason;
    fs::permissions(temp_.path(), fs::perms(0755));
    fs::create_directories(serverBin_ + "/backend");
    fs::create_directories(serverRoot_);
  }

  ProgramResult Halcyra(const std::vector<std::string>& args) const { return Halcyra(args, serverBin_, serverRoot_); }
  ProgramResult Halcyra(const std::vector<std::string>& args, const std::string& serverBin,
                        const std::string& serverRoot) const {
    std::vector<std::string> all = {"--root", root_};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--cups-serverbin", serverBin, "--cups-serverroot", serverRoot});
    return RunProgram(HALCYRA_PATH, all, {{"HALCYRA_ROOT", std::nullopt}, {"CUPS_SERVER", cupsServer_}}, 60);
  }

  TempMachineRoot temp_;
  const std::string root_ = temp_.At("machine");
  const std::string serverBin_ = temp_.At("serverbin");
  const std::string serverRoot_ = temp_.At("serverroot");
  const std::string backend_ = serverBin_ + "/backend/halcyra";
  const std::string config_ = serverRoot_ + "/halcyra.conf";
  std::optional<std::string> cupsServer_ = "/nonexistent/cups.sock";  // no CUPS answers
};

TEST_F(CupsInstallTest, SetupInstallsTheBackendAndItsRootAndUninstallRemovesThem) {
  ProgramResult setup = Halcyra({"setup", "--cups"});
  ASSERT_EQ(setup.exitCode, 0) << setup.out << setup.err;
  EXPECT_NE(setup.out.find("CUPS backend installed: " + backend_ + " (owner root, mode 0700)\n"), std::string::npos)
      << setup.out;

  struct stat info {};
  ASSERT_EQ(stat(backend_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_TRUE(ReadWhole(backend_) == ReadWhole(HALCYRA_BACKEND_PATH)) << "the installed backend differs from the built one";
  ASSERT_EQ(stat(config_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  const std::string config = ReadWhole(config_);
  EXPECT_EQ(config.rfind("# ", 0), 0u) << config;
  EXPECT_NE(config.find("\nRoot " + root_ + "\n"), std::string::npos) << config;
  // Nothing else lands in the backend folder: cupsd runs every file there.
  EXPECT_EQ(std::distance(fs::directory_iterator(serverBin_ + "/backend"), fs::directory_iterator()), 1);

  ProgramResult again = Halcyra({"setup", "--cups"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("CUPS backend up to date: " + backend_), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("CUPS backend configuration up to date: " + config_), std::string::npos) << again.out;
  // A changed backend (another build) is replaced, with its mode.
  { std::ofstream(backend_, std::ios::app) << "stale"; }
  chmod(backend_.c_str(), 0755);
  again = Halcyra({"setup", "--cups"});
  EXPECT_NE(again.out.find("CUPS backend replaced: " + backend_), std::string::npos) << again.out;
  EXPECT_TRUE(ReadWhole(backend_) == ReadWhole(HALCYRA_BACKEND_PATH));
  ASSERT_EQ(stat(backend_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  ProgramResult removed = Halcyra({"uninstall", "--cups"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(removed.out,
            "Removed the CUPS backend: " + backend_ + "\nRemoved the CUPS backend configuration: " + config_ + "\n");
  EXPECT_FALSE(fs::exists(backend_));
  EXPECT_FALSE(fs::exists(config_));
  removed = Halcyra({"uninstall", "--cups"});
  EXPECT_EQ(removed.exitCode, 0);
  EXPECT_EQ(removed.out.rfind("Nothing was installed", 0), 0u) << removed.out;
  EXPECT_TRUE(fs::exists(root_ + "/registry")) << "uninstall leaves the machine root alone";
}

TEST_F(CupsInstallTest, ARootTheBackendWouldRefuseGetsNothingInstalled) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& root, const std::string& testFolder);
    const char* error;
  };
  const Case cases[] = {
      {"group-writable registry folder",
       [](const std::string& root, const std::string&) {
         fs::create_directories(root + "/registry");
         chmod((root + "/registry").c_str(), 0775);
       },
       "registry is writable by group or others"},
      {"root owned by another account",
       [](const std::string& root, const std::string&) {
         fs::create_directories(root);
         EXPECT_EQ(chown(root.c_str(), NobodyUid(), NobodyUid()), 0);
       },
       "is owned by uid"},
      {"root ordinary accounts cannot enter",
       [](const std::string&, const std::string& testFolder) { chmod(testFolder.c_str(), 0700); },
       "an ordinary account (\"nobody\") cannot enter "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    chmod(temp_.path().c_str(), 0755);
    c.spoil(root_, temp_.path());
    ProgramResult setup = Halcyra({"setup", "--cups"});
    EXPECT_EQ(setup.exitCode, 1) << setup.out;
    EXPECT_NE(setup.err.find(c.error), std::string::npos) << setup.err;
    EXPECT_NE(setup.err.find("--root /var/lib/halcyra"), std::string::npos) << setup.err;
    EXPECT_FALSE(fs::exists(backend_));
    EXPECT_FALSE(fs::exists(config_));
    EXPECT_FALSE(fs::exists(root_ + "/drive_c/Windows/System32/halcyramon.dll")) << "the monitor was installed";
  }
}

TEST_F(CupsInstallTest, UninstallNamesTheQueuesStillOnHalcyraDevices) {
  // cupsd takes a queue only for a scheme it has a backend for.
  PrivateCupsd cupsd(root_, false);
  ASSERT_EQ(cupsd.failure(), "");
  ASSERT_TRUE(cupsd.AddQueue("Accounts", "halcyra:/HALCYRA1:"));
  ASSERT_TRUE(cupsd.AddQueue("Elsewhere", "ipp://127.0.0.1:9/printers/X"));
  cupsServer_ = cupsd.socket();
  ProgramResult removed = Halcyra({"uninstall", "--cups"}, cupsd.serverBin(), cupsd.serverRoot());
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_FALSE(fs::exists(cupsd.serverBin() + "/backend/halcyra"));
  EXPECT_EQ(removed.err,
            "halcyra: warning: the CUPS queue Accounts still prints to halcyra:/HALCYRA1:, which fails without the "
            "backend; remove it with 'lpadmin -x Accounts'\n");
}

}  // namespace
}  // namespace hcy::test
