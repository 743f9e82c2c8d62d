// The halcyra command, run as a separate process on a machine root of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_cxx.h"
#include "spooler/spooler.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/client_api.h"

namespace hcy::test {
namespace {

TEST_F(CliTest, SetupInstallsTheMonitorOnceAndPortsListsItsPort) {
  ProgramResult first = Halcyra({"--root", Root(), "setup"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_NE(first.out.find("Installed monitor library"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Registered monitor \"Halcyra Monitor\""), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("Added port HALCYRA1:"), std::string::npos) << first.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(Root() + "/drive_c/Windows/System32/halcyramon.dll"));

  ProgramResult again = Halcyra({"--root", Root(), "setup"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("monitor library up to date"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("Ports already configured: 1"), std::string::npos) << again.out;

  // The product data folder and its Jobs folder let every user create entries, and the
  // sticky bit keeps users from removing each other's.
  for (const std::string& folder : {DataFolder(), DataFolder() + "/Jobs"}) {
    struct stat info = {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << folder;
    EXPECT_EQ(info.st_mode & 07777, 01777u) << folder;
    EXPECT_EQ(info.st_uid, geteuid()) << folder;
  }

  // What setup wrote is the registry of that root, as another process reads it.
  ASSERT_TRUE(PlatformSetMachineRoot(Root().c_str()));
  HKEY ports = nullptr;
  std::u16string path = std::u16string(SPOOLER_MONITORS_KEY) + u"\\Halcyra Monitor\\Ports";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &ports), ERROR_SUCCESS);
  DWORD type = REG_NONE;
  DWORD bytes = 0;
  EXPECT_EQ(RegQueryValueExW(ports, u"HALCYRA1:", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(bytes, sizeof(WCHAR));
  RegCloseKey(ports);
  // The system's "Windows" settings key, where the LPT retry time-out lives, is there too.
  HKEY windows = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", 0,
                          KEY_READ, &windows),
            ERROR_SUCCESS);
  if (windows) RegCloseKey(windows);

  ProgramResult level1 = Halcyra({"--root", Root(), "ports"});
  EXPECT_EQ(level1.exitCode, 0) << level1.err;
  EXPECT_EQ(level1.out, "HALCYRA1:\n");
  EXPECT_EQ(Halcyra({"--root", Root(), "ports", "--level", "1"}).out, "HALCYRA1:\n");

  ProgramResult level2 = Halcyra({"--root", Root(), "ports", "--level=2"});
  EXPECT_EQ(level2.exitCode, 0) << level2.err;
  std::vector<std::string> lines = Lines(level2.out);
  ASSERT_EQ(lines.size(), 2u) << level2.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("PORT +MONITOR +DESCRIPTION +TYPE"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("HALCYRA1: +Halcyra Monitor +Halcyra +write,read"))) << lines[1];
  // Columns line up.
  EXPECT_EQ(lines[0].find("MONITOR"), lines[1].find("Halcyra Monitor"));
  EXPECT_EQ(lines[0].find("TYPE"), lines[1].find("write,read"));
}

TEST_F(CliTest, PortsReportsAMonitorThatCannotBeLoadedAndListsTheRest) {
  InstallMonitor();
  ASSERT_TRUE(PlatformSetMachineRoot(Root().c_str()));
  ASSERT_EQ(AddTestMonitor(u"Broken", u"missing.dll"), ERROR_SUCCESS);
  ProgramResult ports = Halcyra({"--root", Root(), "ports"});
  EXPECT_EQ(ports.exitCode, 1);
  EXPECT_EQ(ports.out, "HALCYRA1:\n");
  EXPECT_NE(ports.err.find("monitor \"Broken\" could not be loaded: error 126"), std::string::npos) << ports.err;
}

TEST_F(CliTest, HelpOfTheToolAndOfEveryCommandExitsZero) {
  const std::vector<std::string> cases[] = {{"--help"},
                                            {"-h"},
                                            {"setup", "--help"},
                                            {"ports", "--help"},
                                            {"ports", "-h"},
                                            {"--root", "x", "ports", "--help"},
                                            {"add-port", "--help"},
                                            {"delete-port", "-h"},
                                            {"xcv", "--help"},
                                            {"dosdev", "--help"},
                                            {"print", "--help"},
                                            {"jobs", "--help"},
                                            {"log", "--help"}};
  for (const auto& args : cases) {
    ProgramResult help = Halcyra(args);
    EXPECT_EQ(help.exitCode, 0) << args[0];
    EXPECT_EQ(help.out.rfind("Usage: halcyra", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  ProgramResult version = Halcyra({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("halcyra [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
}

TEST_F(CliTest, CommandLineMistakesExitTwoAndNameTheProblem) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--root"}, "option --root needs a value"},
      {{"setup", "extra"}, "unexpected argument 'extra'"},
      {{"ports", "--level", "3"}, "invalid level '3'"},
      {{"ports", "--level=0"}, "invalid level '0'"},
      {{"ports", "--level"}, "option --level needs a value"},
      {{"ports", "--verbose"}, "unexpected argument '--verbose'"},
      {{"add-port"}, "no port name given"},
      {{"add-port", ""}, "the port name is empty"},
      {{"delete-port", "A:", "B:"}, "more than one port name given"},
      {{"xcv"}, "no configuration command given"},
      {{"xcv", "PortExists", "--input-text", "A", "--input-u32", "1"}, "give one input only"},
      {{"xcv", "PortExists", "--input-hex", "0a1"}, "invalid hex input '0a1'"},
      {{"xcv", "PortExists", "--input-hex", "zz"}, "invalid hex input 'zz'"},
      {{"xcv", "PortExists", "--input-u32", "4294967296"}, "invalid 32-bit number '4294967296'"},
      {{"xcv", "PortExists", "--output-size", "-1"}, "invalid output size '-1'"},
      {{"xcv", "MonitorUI", "PortExists"}, "more than one command given"},
      {{"dosdev", "COM1", "/dev/null", "extra"}, "unexpected argument 'extra'"},
      {{"dosdev", "--remove", "COM1", "COM2"}, "--remove takes no other name or target"},
      {{"print"}, "no file given"},
      {{"print", "a", "b"}, "more than one file given"},
      {{"print", "a", "--pages", "x"}, "invalid page count 'x'"},
      {{"print", "a", "--timeout", "0"}, "invalid timeout '0'"},
      {{"print", "a", "--printer="}, "the printer name is empty"},
      {{"jobs", "--yaml"}, "unexpected argument '--yaml'"},
      {{"log", "--day", "2021061"}, "invalid day '2021061'"},
      {{"log", "--day", "20210229"}, "invalid day '20210229'"},
      {{"log", "--day", "20211301"}, "invalid day '20211301'"},
      {{"log", "--day", "2021O610"}, "invalid day '2021O610'"},
      {{"log", "--day"}, "option --day needs a value"},
  };
  for (const auto& c : cases) {
    ProgramResult result = Halcyra(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_NE(result.err.find("halcyra: " + c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try 'halcyra"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(CliTest, TheRootComesFromTheOptionThenHalcyraRootThenTheStateFolder) {
  ProgramResult setup = Halcyra({"setup"}, Clean({{"HALCYRA_ROOT", Root()}}));
  ASSERT_EQ(setup.exitCode, 0) << setup.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(Root() + "/registry/system.reg"));
  EXPECT_EQ(Halcyra({"ports"}, Clean({{"HALCYRA_ROOT", Root()}})).out, "HALCYRA1:\n");
  // The option wins over the environment.
  EXPECT_EQ(Halcyra({"--root", Root(), "ports"}, Clean({{"HALCYRA_ROOT", temp_.At("elsewhere")}})).out,
            "HALCYRA1:\n");
  EXPECT_FALSE(std::filesystem::exists(temp_.At("elsewhere")));

  struct Case {
    Environment environment;
    std::string root;
  };
  const Case cases[] = {
      {Clean({{"XDG_STATE_HOME", temp_.At("state")}}), temp_.At("state/halcyra")},
      {Clean({{"XDG_STATE_HOME", std::nullopt}, {"HOME", temp_.At("home")}}), temp_.At("home/.local/state/halcyra")},
  };
  for (const auto& c : cases) {
    ProgramResult result = Halcyra({"setup"}, c.environment);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(c.root + "/drive_c/Windows/System32/halcyramon.dll")) << c.root;
  }
}

TEST_F(CliTest, PortsOnAMissingRootFailsWithoutCreatingIt) {
  ProgramResult ports = Halcyra({"--root", Root(), "ports"});
  EXPECT_EQ(ports.exitCode, 1);
  EXPECT_NE(ports.err.find("does not exist"), std::string::npos) << ports.err;
  EXPECT_FALSE(std::filesystem::exists(Root()));
}

}  // namespace
}  // namespace hcy::test
