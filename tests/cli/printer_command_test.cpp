// The printer and queue commands of halcyra: add-printer, delete-printer, printers, queue
// and cancel, and print on a printer other than setup's, run as separate processes on a
// machine root of the test's own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

class PrinterCommandTest : public CliTest {
 protected:
  void SetUp() override { InstallMonitor(); }
};

TEST_F(PrinterCommandTest, AddPrinterPrintsOnItAndDeletePrinterRemovesIt) {
  std::vector<std::string> listed = Lines(InRoot({"printers"}).out);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(std::regex_match(listed[0], std::regex("NAME +PORT +DRIVER +STATUS +JOBS"))) << listed[0];
  EXPECT_TRUE(std::regex_match(listed[1], std::regex("Halcyra +HALCYRA1: +Generic / Text Only +ready +0")))
      << listed[1];

  ASSERT_EQ(InRoot({"add-port", "HALCYRA2:"}).exitCode, 0);
  ProgramResult added = InRoot({"add-printer", "Second Floor", "--port", "HALCYRA2:"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "Added printer \"Second Floor\" on HALCYRA2:\n");
  EXPECT_EQ(InRoot({"printers", "--json"}).out,
            "[\n"
            "  {\"name\": \"Halcyra\", \"port\": \"HALCYRA1:\", \"driver\": \"Generic / Text Only\", \"status\": "
            "\"ready\", \"statusBits\": 0, \"jobs\": 0},\n"
            "  {\"name\": \"Second Floor\", \"port\": \"HALCYRA2:\", \"driver\": \"Generic / Text Only\", \"status\": "
            "\"ready\", \"statusBits\": 0, \"jobs\": 0}\n"
            "]\n");

  const std::string input = temp_.At("second.prn");
  WriteFile(input, "second floor\f");
  ProgramResult printed = InRoot({"print", input, "--printer", "Second Floor", "--timeout", "30"});
  EXPECT_EQ(printed.exitCode, 0) << printed.out << printed.err;
  EXPECT_NE(printed.out.find("printer: Second Floor\n"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("data.prn: the 13 bytes of " + input + "\n"), std::string::npos) << printed.out;

  ProgramResult deleted = InRoot({"delete-printer", "second floor"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Deleted printer \"second floor\"\n");
  listed = Lines(InRoot({"printers"}).out);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].rfind("Halcyra ", 0), 0u) << listed[1];
  ProgramResult gone = InRoot({"print", input, "--printer", "Second Floor"});
  EXPECT_EQ(gone.exitCode, 1);
  EXPECT_EQ(gone.err.rfind("halcyra: no printer \"Second Floor\": error 1801 (the printer name is invalid)", 0), 0u)
      << gone.err;
}

TEST_F(PrinterCommandTest, RefusalsNameTheirReasonAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string tooLong(221, 'p');
  const std::string invalidName =
      "error 1801 (the printer name is invalid: empty, longer than 220 characters, or with a comma or backslash)";
  const Case cases[] = {
      {{"add-printer", "halcyra", "--port", "HALCYRA1:"},
       "cannot add printer \"halcyra\": error 1802 (the printer already exists)"},
      {{"add-printer", "Nowhere", "--port", "NOPE:"},
       "cannot add printer \"Nowhere\" on NOPE:: error 1796 (no monitor has that port; 'halcyra ports --all' lists "
       "them)"},
      {{"add-printer", "a,b", "--port", "HALCYRA1:"}, "cannot add printer \"a,b\" on HALCYRA1:: " + invalidName},
      {{"add-printer", "a\\b", "--port", "HALCYRA1:"}, "cannot add printer \"a\\b\" on HALCYRA1:: " + invalidName},
      {{"add-printer", tooLong, "--port", "HALCYRA1:"},
       "cannot add printer \"" + tooLong + "\" on HALCYRA1:: " + invalidName},
      {{"delete-printer", "Nope"},
       "no printer \"Nope\": error 1801 (the printer name is invalid); 'halcyra printers' lists them"},
      {{"cancel", "999"},
       "cannot cancel job 999: error 87 (no such job; it may have ended already ('halcyra queue' lists the jobs))"},
      {{"queue", "--printer", "Nope"},
       "no printer \"Nope\": error 1801 (the printer name is invalid); 'halcyra printers' lists them"},
  };
  for (const auto& c : cases) {
    ProgramResult result = InRoot(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_EQ(result.err, "halcyra: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(Lines(InRoot({"printers"}).out).size(), 2u);
  // An idle spooler has no jobs to list.
  EXPECT_EQ(InRoot({"queue"}).out, "No jobs.\n");
  EXPECT_EQ(InRoot({"queue", "--json", "--printer", "Halcyra"}).out, "[]\n");
}

TEST_F(PrinterCommandTest, CommandLineMistakesExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"add-printer"}, "no printer name given"},
      {{"add-printer", "P"}, "no port given (--port PORT)"},
      {{"add-printer", "P", "--port", ""}, "the port name is empty"},
      {{"add-printer", "", "--port", "HALCYRA1:"}, "the printer name is empty"},
      {{"add-printer", "P", "Q", "--port", "HALCYRA1:"}, "more than one printer name given"},
      {{"add-printer", "P\xff", "--port", "HALCYRA1:"}, "the printer name is not valid UTF-8"},
      {{"delete-printer"}, "no printer name given"},
      {{"delete-printer", "P", "--force"}, "unexpected argument '--force'"},
      {{"printers", "--yaml"}, "unexpected argument '--yaml'"},
      {{"queue", "--printer="}, "the printer name is empty"},
      {{"queue", "extra"}, "unexpected argument 'extra'"},
      {{"cancel"}, "no job given"},
      {{"cancel", "x"}, "invalid job id 'x' (use 1 to 4294967295)"},
      {{"cancel", "0"}, "invalid job id '0' (use 1 to 4294967295)"},
      {{"cancel", "4294967296"}, "invalid job id '4294967296' (use 1 to 4294967295)"},
      {{"cancel", "1", "2"}, "more than one job given"},
  };
  for (const auto& c : cases) {
    ProgramResult result = InRoot(c.args);
    EXPECT_EQ(result.exitCode, 2) << c.message;
    EXPECT_EQ(result.err.rfind("halcyra: " + c.message + "\nTry 'halcyra " + c.args[0] + " --help'", 0), 0u)
        << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace hcy::test
