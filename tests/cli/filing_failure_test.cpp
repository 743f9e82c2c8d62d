// halcyra print when the UI program cannot file the job: a full disk (simulated
// by a file size limit on the UI program alone) makes the program give the job
// up, and print reports that at once with the program's reason; a program
// killed while filing is reported at once too, from the filing lock it no
// longer holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/cli/cli_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

class FilingFailureTest : public CliTest {
 protected:
  // Puts a wrapper in the UI program's place that runs the real program with
  // its files limited to a few KiB; with `ignoreSignal` a write past the limit
  // fails as on a full disk, without it the program is killed by the signal.
  void LimitTheUiProgram(bool ignoreSignal) {
    std::string folder = Root() + "/drive_c/Program Files/Corvantis/Halcyra";
    fs::rename(folder + "/zolMonitorUI.exe", folder + "/zolMonitorUI.real");
    WriteFile(folder + "/zolMonitorUI.exe", std::string("#!/bin/sh\n") + (ignoreSignal ? "trap '' XFSZ\n" : "") +
                                                "ulimit -f 16\n"
                                                "exec \"$(dirname \"$0\")/zolMonitorUI.real\" \"$@\"\n");
    chmod((folder + "/zolMonitorUI.exe").c_str(), 0755);
  }

  // The job folders of job `jobId`.
  std::vector<fs::path> JobFolders(const std::string &jobId) {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
      std::string name = entry.path().filename().string();
      if (name.size() > jobId.size() + 1 &&
          name.compare(name.size() - jobId.size() - 1, std::string::npos, "-" + jobId) == 0) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

TEST_F(FilingFailureTest, PrintReportsAtOnceThatTheUiProgramEndedWithoutFiling) {
  InstallMonitor();
  std::string input = temp_.At("big.prn");
  WriteFile(input, std::string(300000, 'p'));
  struct {
    bool ignoreSignal;
    const char *message;
    bool dataLeft;  // a killed program cannot remove its partial data.prn
  } cases[] = {
      {true, "writing data.prn failed with error 112", false},
      {false, "it stopped before it could record why", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    LimitTheUiProgram(c.ignoreSignal);
    // Well below the time-out: print must not wait it out.
    ProgramResult print = InRoot({"print", input, "--timeout", "30"});
    EXPECT_EQ(print.exitCode, 1) << print.out << print.err;
    EXPECT_NE(print.err.find("the UI program ended without filing job "), std::string::npos) << print.err;
    EXPECT_NE(print.err.find(c.message), std::string::npos) << print.err;
    std::string jobId;
    for (const std::string &line : Lines(print.out)) {
      if (line.rfind("job: ", 0) == 0) jobId = line.substr(5);
    }
    std::vector<fs::path> folders = JobFolders(jobId);
    ASSERT_EQ(folders.size(), 1u) << jobId;
    EXPECT_EQ(fs::exists(folders[0] / "data.prn"), c.dataLeft);
    std::string folder = Root() + "/drive_c/Program Files/Corvantis/Halcyra";
    fs::remove(folder + "/zolMonitorUI.exe");
    fs::rename(folder + "/zolMonitorUI.real", folder + "/zolMonitorUI.exe");
  }
}

}  // namespace
}  // namespace hcy::test
