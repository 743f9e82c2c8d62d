// queue and cancel reach a job that another halcyra process spooled: a print whose UI
// program is held at a gate is listed by `queue` and cancelled by `cancel`, each run as a
// process of its own, and the print then ends with the job filed as cancelled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class QueueCancelTest : public CliTest {
 protected:
  void SetUp() override { InstallMonitor(); }

  // Puts a wrapper in the UI program's place that notes its start and runs the real program
  // only once the gate is open (or after 20 s): until then the job stays in its start.
  void HoldTheUiProgramAtAGate() {
    const std::string folder = Root() + "/drive_c/Program Files/Corvantis/Halcyra";
    fs::rename(folder + "/zolMonitorUI.exe", folder + "/zolMonitorUI.real");
    const std::string script =
        "#!/bin/sh\n"
        "touch '" +
        Started() +
        "'\n"
        "i=0\n"
        "while [ ! -e '" +
        Gate() +
        "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
        "exec \"$(dirname \"$0\")/zolMonitorUI.real\" \"$@\"\n";
    WriteFile(folder + "/zolMonitorUI.exe", script);
    chmod((folder + "/zolMonitorUI.exe").c_str(), 0755);
  }
  std::string Started() const { return temp_.At("ui-started"); }
  std::string Gate() const { return temp_.At("ui-gate"); }
  void OpenGate() { WriteFile(Gate(), ""); }

  // Waits (bounded) until the held UI program has started.
  bool AwaitStart() {
    for (int i = 0; i < 1000 && !fs::exists(Started()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return fs::exists(Started());
  }
};

TEST_F(QueueCancelTest, AJobOfAnotherProcessIsListedAndCancelled) {
  HoldTheUiProgramAtAGate();
  const std::string input = temp_.At("held.prn");
  WriteFile(input, "held at the gate\f");
  std::future<ProgramResult> print = std::async(std::launch::async, [&] {
    return InRoot({"print", input, "--document", "held, 1.prn", "--pages", "2", "--timeout", "60"});
  });
  // Destroyed before the print's future, which waits for the print: a failing check lets
  // the print go on to its end rather than wait out the gate.
  struct GateOpener {
    std::string gate;
    ~GateOpener() { WriteFile(gate, ""); }
  } opener{Gate()};
  ASSERT_TRUE(AwaitStart()) << "the UI program was never started";

  ProgramResult queue = InRoot({"queue"});
  EXPECT_EQ(queue.exitCode, 0) << queue.err;
  std::vector<std::string> table = Lines(queue.out);
  ASSERT_EQ(table.size(), 2u) << queue.out;
  EXPECT_TRUE(std::regex_match(table[0], std::regex("ID +PRINTER +DOCUMENT +USER +STATUS +PAGES +BYTES"))) << table[0];
  std::smatch row;
  ASSERT_TRUE(
      std::regex_match(table[1], row, std::regex("([0-9]+) +Halcyra +held, 1\\.prn +(\\S+) +printing +0/2 +17")))
      << table[1];
  const std::string job = row[1];
  std::string json = InRoot({"queue", "--json", "--printer", "halcyra"}).out;
  EXPECT_NE(json.find("{\"jobId\": " + job + ", \"printer\": \"Halcyra\", \"document\": \"held, 1.prn\", \"user\": \"" +
                      std::string(row[2]) + "\", \"status\": \"printing\""),
            std::string::npos)
      << json;

  ProgramResult cancelled = InRoot({"cancel", job});
  EXPECT_EQ(cancelled.exitCode, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "Cancelled job " + job + "\n");
  OpenGate();

  ProgramResult printed = print.get();
  EXPECT_EQ(printed.exitCode, 1) << printed.out << printed.err;
  EXPECT_NE(printed.out.find("job: " + job + "\n"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("outcome: cancelled\n"), std::string::npos) << printed.out;
  EXPECT_EQ(printed.err, "halcyra: job " + job + " was not completed: the UI program filed it as cancelled\n");
  EXPECT_EQ(InRoot({"queue"}).out, "No jobs.\n");
  ProgramResult again = InRoot({"cancel", job});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err.rfind("halcyra: cannot cancel job " + job + ": error 87", 0), 0u) << again.err;
}

}  // namespace
}  // namespace hcy::test
