// The port commands of halcyra: add-port, delete-port, xcv, dosdev and ports --all, run as
// a separate process on a machine root of the test's own.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

class PortCommandTest : public CliTest {
 protected:
  void SetUp() override { InstallMonitor(); }
};

TEST_F(PortCommandTest, AddPortAndDeletePortChangeTheMonitorsPorts) {
  ProgramResult added = InRoot({"add-port", "HALCYRA2:"});
  EXPECT_EQ(added.exitCode, 0) << added.err;
  EXPECT_EQ(added.out, "Added port HALCYRA2:\n");
  EXPECT_EQ(InRoot({"ports"}).out, "HALCYRA1:\nHALCYRA2:\n");

  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case refused[] = {
      // Names compare without regard to case, across every monitor of the spooler.
      {{"add-port", "halcyra2:"}, "cannot add port \"halcyra2:\": error 183 (the port already exists)"},
      {{"add-port", "LPT1:"}, "cannot add port \"LPT1:\": error 183 (the port already exists)"},
      {{"delete-port", "NOPE:"}, "cannot delete port \"NOPE:\": error 2 (the monitor has no such port)"},
      {{"add-port", "Ne00:"},
       "cannot add port \"Ne00:\": error 123 (the monitor cannot keep a port of that name: empty, longer than 247 "
       "characters, or a network port name (Ne<digits>:))"},
  };
  for (const auto& c : refused) {
    ProgramResult result = InRoot(c.args);
    EXPECT_EQ(result.exitCode, 1) << c.message;
    EXPECT_EQ(result.err, "halcyra: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
  }

  ProgramResult deleted = InRoot({"delete-port", "halcyra2:"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Deleted port halcyra2:\n");
  EXPECT_EQ(InRoot({"ports"}).out, "HALCYRA1:\n");
  ProgramResult again = InRoot({"delete-port", "HALCYRA2:"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("error 2 (the monitor has no such port)"), std::string::npos) << again.err;
}

TEST_F(PortCommandTest, XcvPrintsTheResultTheNeededSizeAndTheDecodedOutput) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string out;
  };
  const Case cases[] = {
      {{"PortExists", "--input-text", "halcyra1:"}, 0, "result: 0 (ERROR_SUCCESS)\nneeded: 4\noutput (u32): 1\n"},
      {{"PortExists", "--input-text", "NOPE:"}, 0, "result: 0 (ERROR_SUCCESS)\nneeded: 4\noutput (u32): 0\n"},
      {{"PortExists", "--input-text", "HALCYRA1:", "--output-size", "3"},
       1,
       "result: 122 (ERROR_INSUFFICIENT_BUFFER)\nneeded: 4\noutput: none\n"},
      {{"MonitorUI", "--output-size=36"}, 0, "result: 0 (ERROR_SUCCESS)\nneeded: 36\noutput (text): zolDriveruiCL.dll\n"},
      // Command names are exact.
      {{"monitorui"}, 1, "result: 87 (ERROR_INVALID_PARAMETER)\nneeded: 0\noutput: none\n"},
      {{"GetDefaultCommConfig", "--input-text", "COM1", "--output-size", "51"},
       1,
       "result: 122 (ERROR_INSUFFICIENT_BUFFER)\nneeded: 52\noutput: none\n"},
      // An administrative command on a handle without administrator access.
      {{"--no-admin", "AddPort", "--input-text", "HALCYRA9:"}, 1, "result: 5 (ERROR_ACCESS_DENIED)\nneeded: 0\noutput: none\n"},
      // "AddPort" wants the input to be the name and its terminator exactly: here one
      // character more.
      {{"AddPort", "--input-hex", "41 00 3a 00 00 00 00 00"}, 1, "result: 87 (ERROR_INVALID_PARAMETER)\nneeded: 0\noutput: none\n"},
      {{"--port", "HALCYRA1:", "GetTransmissionRetryTimeout"}, 0, "result: 0 (ERROR_SUCCESS)\nneeded: 4\noutput (u32): 45\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"xcv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramResult result = InRoot(args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[0] << result.err;
    EXPECT_EQ(result.out, c.out) << c.args[0];
  }
  // Nothing was added on the way.
  EXPECT_EQ(InRoot({"ports"}).out, "HALCYRA1:\n");

  ProgramResult unknownPort = InRoot({"xcv", "--port", "NOPE:", "PortExists"});
  EXPECT_EQ(unknownPort.exitCode, 1);
  EXPECT_NE(unknownPort.err.find("cannot open the configuration channel \",XcvPort NOPE:\": error 1801"),
            std::string::npos)
      << unknownPort.err;
}

TEST_F(PortCommandTest, PortsAllAddsTheSpoolersLocalPorts) {
  EXPECT_EQ(InRoot({"ports"}).out, "HALCYRA1:\n");
  ProgramResult all = InRoot({"ports", "--all"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  EXPECT_EQ(all.out, "HALCYRA1:\nLPT1:\nCOM1:\nFILE:\n");
  std::vector<std::string> table = Lines(InRoot({"ports", "--all", "--level", "2"}).out);
  ASSERT_EQ(table.size(), 5u);
  EXPECT_TRUE(std::regex_match(table[2], std::regex("LPT1: +Local Port +Local Port +write,read"))) << table[2];
}

TEST_F(PortCommandTest, DosdevDefinesShowsAndRemovesTargetsMostRecentFirst) {
  ProgramResult defined = InRoot({"dosdev", "HCYTEST", "\\Device\\NamedPipe\\Spooler\\HCYTEST"});
  EXPECT_EQ(defined.exitCode, 0) << defined.err;
  EXPECT_EQ(defined.out, "Defined HCYTEST as \\Device\\NamedPipe\\Spooler\\HCYTEST\n");
  ASSERT_EQ(InRoot({"dosdev", "HCYTEST", "/dev/ttyUSB0"}).exitCode, 0);

  // Names compare without regard to case.
  EXPECT_EQ(InRoot({"dosdev", "hcytest"}).out, "/dev/ttyUSB0\n\\Device\\NamedPipe\\Spooler\\HCYTEST\n");
  bool listed = false;
  for (const std::string& line : Lines(InRoot({"dosdev"}).out)) {
    listed |= std::regex_match(line, std::regex("HCYTEST +/dev/ttyUSB0; \\\\Device\\\\NamedPipe\\\\Spooler\\\\HCYTEST"));
  }
  EXPECT_TRUE(listed);

  ProgramResult removed = InRoot({"dosdev", "--remove", "HCYTEST"});
  EXPECT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_EQ(InRoot({"dosdev", "HCYTEST"}).out, "\\Device\\NamedPipe\\Spooler\\HCYTEST\n");
  EXPECT_EQ(InRoot({"dosdev", "--remove", "HCYTEST"}).out, "Removed HCYTEST\n");

  for (const std::vector<std::string>& args : {std::vector<std::string>{"dosdev", "HCYTEST"},
                                               std::vector<std::string>{"dosdev", "--remove", "HCYTEST"}}) {
    ProgramResult gone = InRoot(args);
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_EQ(gone.err, "halcyra: no DOS device named HCYTEST: error 2 (the system cannot find the file specified)\n");
  }
}

}  // namespace
}  // namespace hcy::test
