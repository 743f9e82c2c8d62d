// queue and cancel reach a job that another halcyra process spooled: a print whose UI
// program is held at a gate is listed by `queue` and cancelled by `cancel`, each run as a
// process of its own, and the print then ends with the job filed as cancelled.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/reachable_program.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class QueueCancelTest : public CliTest {
 protected:
  void SetUp() override {
    InstallMonitor();
    fs::permissions(temp_.path(), fs::perms(0755));
  }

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

  // Starts `halcyra print FILE args...` of a file `name` holding `contents` in print_, with
  // its UI program held at the gate, and waits until that program has started. TearDown
  // opens the gate before it waits for the print, so a failing check lets the print go on
  // to its end rather than wait out the gate.
  bool StartHeldPrint(const std::string& name, const std::string& contents, std::vector<std::string> args) {
    HoldTheUiProgramAtAGate();
    const std::string input = temp_.At(name);
    WriteFile(input, contents);
    args.insert(args.begin(), {"print", input});
    print_ = std::async(std::launch::async, [this, args] { return InRoot(args); });
    return AwaitStart();
  }

  void TearDown() override {
    OpenGate();
    if (print_.valid()) print_.wait();
  }

  std::future<ProgramResult> print_;
};

TEST_F(QueueCancelTest, AJobOfAnotherProcessIsListedAndCancelled) {
  ASSERT_TRUE(StartHeldPrint("held.prn", "held at the gate\f",
                             {"--document", "held, 1.prn", "--pages", "2", "--timeout", "60"}))
      << "the UI program was never started";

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

  ProgramResult printed = print_.get();
  EXPECT_EQ(printed.exitCode, 1) << printed.out << printed.err;
  EXPECT_NE(printed.out.find("job: " + job + "\n"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("outcome: cancelled\n"), std::string::npos) << printed.out;
  EXPECT_EQ(printed.err, "halcyra: job " + job + " was not completed: the UI program filed it as cancelled\n");
  EXPECT_EQ(InRoot({"queue"}).out, "No jobs.\n");
  ProgramResult again = InRoot({"cancel", job});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err.rfind("halcyra: cannot cancel job " + job + ": error 87", 0), 0u) << again.err;
}

// Sets job `id`'s parameters through a spooler host of this process on the command's
// machine root, as another spooler process of it (the CUPS backend) does.
void SetParametersFromHere(const std::string& root, DWORD id, const std::u16string& parameters) {
  const std::string own = PlatformMachineRoot();
  ASSERT_TRUE(PlatformSetMachineRoot(root.c_str()));
  ASSERT_TRUE(SpoolerStart()) << GetLastError();
  HANDLE server = nullptr;
  EXPECT_TRUE(OpenPrinterW(nullptr, &server, nullptr)) << GetLastError();
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0;
  EXPECT_TRUE(GetJobW(server, id, 2, buffer.data(), static_cast<DWORD>(buffer.size()), &needed)) << GetLastError();
  JOB_INFO_2W job;
  memcpy(&job, buffer.data(), sizeof job);
  std::u16string text = parameters;
  job.pParameters = text.data();
  EXPECT_TRUE(SetJobW(server, id, 2, reinterpret_cast<LPBYTE>(&job), 0)) << GetLastError();
  ClosePrinter(server);
  SpoolerStop();
  PlatformSetMachineRoot(own.c_str());
}

TEST_F(QueueCancelTest, AJobsParametersAreListedWhenAJobHasThem) {
  ASSERT_TRUE(StartHeldPrint("tagged.prn", "tagged\f", {"--document", "tagged.prn", "--timeout", "60"}))
      << "the UI program was never started";
  std::smatch row;
  std::string json = InRoot({"queue", "--json"}).out;
  ASSERT_TRUE(std::regex_search(json, row, std::regex("\"jobId\": ([0-9]+),"))) << json;
  const std::string job = row[1];
  EXPECT_NE(json.find("\"parameters\": null}"), std::string::npos) << json;

  SetParametersFromHere(Root(), static_cast<DWORD>(std::stoul(job)), u"cups-job-id=42");
  ProgramResult queue = InRoot({"queue"});
  EXPECT_EQ(queue.exitCode, 0) << queue.err;
  std::vector<std::string> table = Lines(queue.out);
  ASSERT_EQ(table.size(), 2u) << queue.out;
  EXPECT_TRUE(std::regex_match(table[0], std::regex("ID +PRINTER +DOCUMENT +USER +STATUS +PAGES +BYTES +PARAMETERS")))
      << table[0];
  EXPECT_TRUE(
      std::regex_match(table[1], std::regex(job + " +Halcyra +tagged\\.prn +\\S+ +printing +0/1 +7 +cups-job-id=42")))
      << table[1];
  json = InRoot({"queue", "--json"}).out;
  EXPECT_NE(json.find("\"bytes\": 7, \"parameters\": \"cups-job-id=42\"}"), std::string::npos) << json;
}

// An ordinary account's host sees root's job in the queue, as every account sees the queue,
// and may not cancel it.
TEST_F(QueueCancelTest, AnotherAccountSeesRootsJobButMayNotCancelIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another account";
  ASSERT_TRUE(StartHeldPrint("roots.prn", "root's job\f", {"--timeout", "60"})) << "the UI program was never started";
  ReachableProgram halcyra(HALCYRA_PATH);
  ASSERT_FALSE(halcyra.path().empty()) << halcyra.why();
  const unsigned nobody = 65534;

  ProgramResult queue = RunProgram(halcyra.path(), {"--root", Root(), "queue"}, Clean(), 60, nobody);
  EXPECT_EQ(queue.exitCode, 0) << queue.err;
  std::vector<std::string> table = Lines(queue.out);
  ASSERT_EQ(table.size(), 2u) << queue.out;
  std::smatch row;
  ASSERT_TRUE(std::regex_match(table[1], row, std::regex("([0-9]+) +Halcyra +roots\\.prn .*"))) << table[1];
  ProgramResult refused = RunProgram(halcyra.path(), {"--root", Root(), "cancel", row[1]}, Clean(), 60, nobody);
  EXPECT_EQ(refused.exitCode, 1) << refused.out;
  EXPECT_EQ(refused.err, "halcyra: cannot cancel job " + std::string(row[1]) +
                             ": error 5 (access denied: the job is another account's, which only an administrator "
                             "(root) may cancel)\n");
  OpenGate();
  EXPECT_EQ(print_.get().exitCode, 0);
}

// A printer whose job another process runs is marked, counts that job, refuses a new one
// and goes when the job has ended.
TEST_F(QueueCancelTest, APrinterWithAJobOfAnotherProcessGoesWhenTheJobHasEnded) {
  ASSERT_TRUE(StartHeldPrint("last.prn", "last job\f", {"--timeout", "60"})) << "the UI program was never started";

  ProgramResult deleted = InRoot({"delete-printer", "Halcyra"});
  EXPECT_EQ(deleted.exitCode, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "Printer \"Halcyra\" takes no new job and goes when its 1 job has ended\n");
  std::vector<std::string> listed = Lines(InRoot({"printers"}).out);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(std::regex_match(listed[1], std::regex("Halcyra +HALCYRA1: +\\S.* +pending-deletion(,printing)? +1")))
      << listed[1];
  ProgramResult refused = InRoot({"print", temp_.At("last.prn")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err.rfind("halcyra: printer \"Halcyra\" takes no new job: error 1906 (it is being deleted)", 0), 0u)
      << refused.err;

  OpenGate();
  ProgramResult printed = print_.get();
  EXPECT_EQ(printed.exitCode, 0) << printed.out << printed.err;
  EXPECT_EQ(InRoot({"printers"}).out, "No printers.\n");
}

}  // namespace
}  // namespace hcy::test
