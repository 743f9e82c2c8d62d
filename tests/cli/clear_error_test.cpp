// Mistakes and broken state that the command names plainly instead of failing later with
// a puzzling error: an unregistered monitor, names that are not UTF-8, an empty --root,
// and listings that stay readable with very long texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class ClearErrorTest : public CliTest {
 protected:
  void SetUp() override { InstallMonitor(); }
  std::string RegistryFile() const { return Root() + "/registry/system.reg"; }
};

TEST_F(ClearErrorTest, AMachineRootWhoseRegistryLacksTheMonitorSendsTheUserToSetup) {
  const std::string whole = ReadFile(RegistryFile());
  // Cut at a line end before the spooler's keys: a file that still reads, without them.
  const std::string cut = whole.substr(0, whole.find("\n[HKEY_LOCAL_MACHINE\\Software") + 1);
  ASSERT_LT(cut.size(), whole.size());
  const std::string message = "halcyra: the Halcyra monitor is not registered in machine root " + Root() +
                              " (its registry has no \"Halcyra Monitor\"); run 'halcyra setup'\n";
  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "cut");
    if (missing) {
      fs::remove(RegistryFile());
    } else {
      WriteFile(RegistryFile(), cut);
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"ports"}, {"add-port", "X:"}, {"delete-port", "HALCYRA1:"}, {"xcv", "PortExists"}}) {
      ProgramResult result = InRoot(args);
      EXPECT_EQ(result.exitCode, 1) << args[0];
      EXPECT_EQ(result.err, message) << args[0];
    }
    // --all still lists the spooler's own ports, and says what is missing.
    ProgramResult all = InRoot({"ports", "--all"});
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_EQ(all.out, "LPT1:\nCOM1:\nFILE:\n");
    EXPECT_EQ(all.err, message);
  }
}

// A port the monitor cannot open fails the print at once with the monitor's reason, instead
// of a wait for a filing that can never come.
TEST_F(ClearErrorTest, APortTheMonitorCannotOpenFailsThePrintAtOnce) {
  // A DOS device of the port's name makes the monitor open the port as that device.
  ProgramResult defined = InRoot({"dosdev", "HALCYRA1", "/nonexistent/halcyra-device"});
  ASSERT_EQ(defined.exitCode, 0) << defined.err;
  const std::string input = temp_.At("one.prn");
  WriteFile(input, "one page\f");
  ProgramResult printed = InRoot({"print", input, "--timeout", "30"});
  EXPECT_EQ(printed.exitCode, 1);
  EXPECT_EQ(printed.err.rfind("halcyra: the monitor could not open the port of printer \"Halcyra\" for job ", 0), 0u)
      << printed.err;
}

TEST_F(ClearErrorTest, NamesThatAreNotUtf8AndAnEmptyRootAreRefused) {
  const std::string input = temp_.At("one.prn");
  WriteFile(input, "one page\f");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"add-port", "A\xff:"}, "the port name is not valid UTF-8"},
      {{"delete-port", "A\xc0\x80:"}, "the port name is not valid UTF-8"},  // an over-long NUL
      {{"xcv", "PortExists", "--input-text", "A\xed\xa0\x80:"}, "the input text is not valid UTF-8"},  // a surrogate
      {{"xcv", "PortExists", "--port", "\xfe"}, "the port name is not valid UTF-8"},
      {{"xcv", "Port\xe2\x82"}, "the configuration command is not valid UTF-8"},
      {{"print", input, "--printer", "H\x80"}, "the printer name is not valid UTF-8"},
      {{"print", input, "--document", "d\xff"}, "the document name is not valid UTF-8"},
      {{"dosdev", "COM9", "/dev/tty\xff"}, "a DOS device name or target is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ProgramResult result = InRoot(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.err.rfind("halcyra: " + c.message + "\n", 0), 0u) << result.err;
  }
  EXPECT_EQ(InRoot({"ports"}).out, "HALCYRA1:\n");  // nothing was added

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--root", "", "ports"}, {"--root=", "ports"}, {"ports", "--root", ""}}) {
    ProgramResult result = Halcyra(args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err.rfind("halcyra: the machine root given with --root is empty\n", 0), 0u) << result.err;
  }
}

TEST_F(ClearErrorTest, JobsCutsLongCellsInTheTableAndKeepsThemWholeInJson) {
  const std::string folder = DataFolder() + "/Jobs/20210610120000000-7";
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string document(10000, 'd');
  WriteFile(folder + "/job.json", "{\"jobId\": 7, \"document\": \"" + document +
                                      "\", \"pages\": 2, \"outcome\": \"completed\", \"bytes\": 12}");

  std::vector<std::string> table = Lines(InRoot({"jobs"}).out);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1], "7   completed  2      12     " + std::string(37, 'd') + "...  20210610120000000-7");
  EXPECT_NE(InRoot({"jobs", "--json"}).out.find("\"document\": \"" + document + "\""), std::string::npos);
}

}  // namespace
}  // namespace hcy::test
