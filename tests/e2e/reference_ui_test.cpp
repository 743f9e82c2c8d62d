// The reference UI program, installed by setup, receiving jobs from the monitor and
// filing them; and run by hand without a monitor.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "platform/platform_cxx.h"
#include "tests/support/run_program.h"
#include "tests/e2e/end_to_end_fixture.h"
#include "ui/job_record.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ReferenceUi : public EndToEndTest {
 protected:
  // The folder the UI filed the job in, once job.json is there (bounded wait).
  fs::path WaitForFiledJob(DWORD jobId) {
    std::regex name("\\d{17}-" + std::to_string(jobId));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
        if (std::regex_match(entry.path().filename().string(), name) && fs::exists(entry.path() / "job.json")) {
          return entry.path();
        }
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "job " << jobId << " was not filed";
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  std::string ExpectedRecord(DWORD jobId, const std::u16string& document, uint32_t pages, hcy::ui::JobOutcome outcome,
                             size_t bytes) {
    return hcy::ui::JobRecordJson({jobId, document, pages, outcome, bytes});
  }

  // "tag|result" of the UI's own log lines.
  std::vector<std::string> UiLogSummary() {
    std::vector<std::string> summary;
    for (const auto& entry : fs::recursive_directory_iterator(DataFolder())) {
      if (entry.path().filename().string().rfind("zolUI_", 0) != 0) continue;
      // Each account logs in its own folder.
      if (entry.path().parent_path().filename().string().rfind("UI-", 0) != 0) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        size_t tag = line.find(',');
        size_t result = line.find(',', tag + 1);
        size_t detail = line.find(',', result + 1);
        if (detail == std::string::npos) continue;
        summary.push_back(line.substr(tag + 1, result - tag - 1) + "|" + line.substr(result + 1, detail - result - 1));
      }
    }
    return summary;
  }

  void SetConnectTimeout(DWORD seconds) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvantis\\Halcyra", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, u"UIConnectTimeout", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seconds), sizeof seconds);
    RegCloseKey(key);
  }

  ProgramResult RunByHand(const std::vector<std::string>& args) {
    return RunProgram(InstallFolder() + "/zolMonitorUI.exe", args, {{"HALCYRA_ROOT", root_->path()}}, 30);
  }
};

TEST_F(ReferenceUi, LargeJobFiledByteForByte) {
  TestJob job;
  job.data = PatternBytes(6 * 1024 * 1024 + 5, 41);
  job.document = u"Quarterly report, \"final\"";
  job.totalPages = 12;
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_TRUE(result.startDocResult);
  EXPECT_EQ(result.bytesAccepted, job.data.size());
  fs::path folder = WaitForFiledJob(jobId);
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(ReadText(folder / "data.prn") == std::string(job.data.begin(), job.data.end()));
  EXPECT_EQ(ReadText(folder / "job.json"),
            ExpectedRecord(jobId, job.document, 12, hcy::ui::JobOutcome::Completed, job.data.size()));
  EXPECT_FALSE(fs::exists(folder / "job.json.tmp"));
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(UiLogSummary(), (std::vector<std::string>{
                                "zolMonitorUI|Start", "zolMonitorUI : CreateMutex|TRUE",
                                "zolMonitorUI : CreateNamedPipe|TRUE", "zolMonitorUI : ConnectNamedPipe|TRUE",
                                "zolMonitorUI : ReadFile|TRUE", "zolMonitorUI : Outcome|completed",
                                "zolMonitorUI : FileJob|TRUE", "zolMonitorUI|END"}));
}

// Job data that looks like an ending, and jobs that end without a trailer.
TEST_F(ReferenceUi, TellsDataFromTheEnding) {
  struct {
    const char* name;
    Bytes data;
    DWORD endStatus;  // set before EndDocPort, or 0
    hcy::ui::JobOutcome outcome;
  } cases[] = {
      {"data ending in the cancel marker", Concat({PatternBytes(100000, 1), CancelMarker()}), 0,
       hcy::ui::JobOutcome::Completed},
      {"data ending in a whole end trailer", Concat({PatternBytes(100000, 2), EndTrailer(9, u"Inner")}), 0,
       hcy::ui::JobOutcome::Completed},
      {"data ending in half a trailer", Concat({AsciiBytes("abc"), EndMarker(), AsciiBytes("7\t")}), 0,
       hcy::ui::JobOutcome::Completed},
      {"data that is only an end marker", EndMarker(), 0, hcy::ui::JobOutcome::Completed},
      {"no data at all", {}, 0, hcy::ui::JobOutcome::Completed},
      {"job cancelled at its end", PatternBytes(70000, 3), JOB_STATUS_DELETING, hcy::ui::JobOutcome::Cancelled},
      {"job in error at its end: no ending", Concat({PatternBytes(5000, 4), EndMarker()}), JOB_STATUS_ERROR,
       hcy::ui::JobOutcome::Incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestJob job;
    job.data = c.data;
    job.document = u"Tricky";
    job.totalPages = 12;  // the trailer's length then lets an inner trailer read
                          // as one reaching the end
    DWORD endStatus = c.endStatus;
    job.hook = [endStatus](DWORD jobId, SpoolerJobStep step, DWORD) {
      if (step == SPOOLER_STEP_BEFORE_END_DOC && endStatus != 0) SpoolerTestSetJobStatus(jobId, endStatus);
    };
    SpoolerJobResult result{};
    DWORD jobId = SubmitAndAwait(job, &result);
    fs::path folder = WaitForFiledJob(jobId);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(ReadText(folder / "data.prn") == std::string(c.data.begin(), c.data.end()));
    bool completed = c.outcome == hcy::ui::JobOutcome::Completed;
    EXPECT_EQ(ReadText(folder / "job.json"),
              ExpectedRecord(jobId, completed ? u"Tricky" : u"", completed ? 12 : 0, c.outcome, c.data.size()));
  }
}

// The spooler runs as root and the job as another account: the UI program runs as that
// account and files the job in a folder that account alone can read.
TEST_F(ReferenceUi, JobOfAnotherAccountIsFiledForThatAccountOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to print as another account";
  TestJob job;
  job.user = u"nobody";
  job.data = PatternBytes(300000, 42);
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_TRUE(result.startDocResult) << Describe(result);
  fs::path folder = WaitForFiledJob(jobId);
  ASSERT_FALSE(folder.empty());
  struct stat status {};
  ASSERT_EQ(stat(folder.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(status.st_uid, getpwnam("nobody")->pw_uid);
  EXPECT_TRUE(ReadText(folder / "data.prn") == std::string(job.data.begin(), job.data.end()));
}

TEST_F(ReferenceUi, HighestJobIdNamesTheFolder) {
  SpoolerStop();
  HKEY print = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINT_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &print,
                            nullptr),
            ERROR_SUCCESS);
  DWORD next = 4294967295u;
  RegSetValueExW(print, u"NextJobId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&next), sizeof next);
  RegCloseKey(print);
  ASSERT_TRUE(SpoolerStart());
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(TestJob(), &result);
  ASSERT_EQ(jobId, 4294967295u);
  fs::path folder = WaitForFiledJob(jobId);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(ReadText(folder / "job.json"),
            ExpectedRecord(jobId, u"Report", 3, hcy::ui::JobOutcome::Completed, TestJob().data.size()));
}

// The monitor writes the page count as a signed number; the record keeps the spooler's
// unsigned count.
TEST_F(ReferenceUi, LargestPageCountIsFiledUnsigned) {
  TestJob job;
  job.totalPages = 4294967295u;
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  fs::path folder = WaitForFiledJob(jobId);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(ReadText(folder / "job.json"),
            ExpectedRecord(jobId, u"Report", 4294967295u, hcy::ui::JobOutcome::Completed, job.data.size()));
}

// A job the program cannot file (a plain file stands where its Jobs folder belongs): it asks
// for the cancellation and keeps its mutexes until the monitor has taken the pipe, so the
// monitor sees the request, cancels the job and nothing is filed.
TEST_F(ReferenceUi, JobThatCannotBeFiledIsCancelledThroughTheMonitor) {
  fs::create_directories(DataFolder());
  fs::remove_all(DataFolder() + "/Jobs");
  { std::ofstream blocker(DataFolder() + "/Jobs"); }
  ASSERT_TRUE(fs::is_regular_file(DataFolder() + "/Jobs"));
  TestJob job;
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_TRUE(result.startDocResult) << result.startDocError;
  EXPECT_EQ(Commands(jobId), (std::vector<DWORD>{JOB_CONTROL_CANCEL, JOB_CONTROL_SENT_TO_PRINTER}));
  EXPECT_TRUE(fs::is_regular_file(DataFolder() + "/Jobs"));
  // The program writes its last lines after the monitor has let the job go.
  std::vector<std::string> log;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    log = UiLogSummary();
  } while (std::find(log.begin(), log.end(), "zolMonitorUI|END") == log.end() &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_NE(std::find(log.begin(), log.end(), "zolMonitorUI : JobFolder|FALSE"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "zolMonitorUI : CancelHandOver|TRUE"), log.end());
}

// Run by hand with an empty data folder and no monitor coming: the program
// finds the product data folder itself, waits the configured time, then gives
// the job up: no data.prn stays, only the record of why.
TEST_F(ReferenceUi, NoMonitorWithinTheTimeGivesTheJobUp) {
  SetConnectTimeout(1);
  ProgramResult run = RunByHand({"\\\\.\\pipe\\WJXMonUI-20261222101112123", "Global\\WJXMonUI_Ready-20261222101112123",
                                 "Global\\WJXMonUI_Cancel-20261222101112123", "", "7"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  fs::path folder = DataFolder() + "/Jobs/20261222101112123-7";
  EXPECT_EQ(ReadText(folder / "job.json"), hcy::ui::FailedJobRecordJson(7, "the monitor did not connect within 1 s"));
  EXPECT_FALSE(fs::exists(folder / "data.prn"));
  EXPECT_FALSE(fs::exists(folder / "filing.lock"));
  std::vector<std::string> log = UiLogSummary();
  EXPECT_NE(std::find(log.begin(), log.end(), "zolMonitorUI : ConnectNamedPipe|TIMEOUT"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "zolMonitorUI : GiveUp|TRUE"), log.end());
}

TEST_F(ReferenceUi, OtherProgramHoldingTheJobsMutex) {
  std::u16string ready = u"Global\\WJXMonUI_Ready-20261222101112999";
  HANDLE held = CreateMutexW(nullptr, TRUE, ready.c_str());
  ASSERT_NE(held, nullptr);
  ProgramResult run = RunByHand({"\\\\.\\pipe\\WJXMonUI-20261222101112999", hcy::Narrow(ready),
                                 "Global\\WJXMonUI_Cancel-20261222101112999", "", "8"});
  ReleaseMutex(held);
  CloseHandle(held);
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_FALSE(fs::exists(DataFolder() + "/Jobs/20261222101112999-8"));
  std::vector<std::string> log = UiLogSummary();
  EXPECT_NE(std::find(log.begin(), log.end(), "zolMonitorUI : CreateMutex|EXISTS"), log.end());
}

TEST_F(ReferenceUi, CommandLineMistakesAndHelp) {
  ProgramResult help = RunByHand({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: zolMonitorUI.exe"), std::string::npos);
  ProgramResult wrong = RunByHand({"one", "two"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_NE(wrong.err.find("expected 5 arguments"), std::string::npos);
  std::vector<std::string> log = UiLogSummary();
  EXPECT_NE(std::find(log.begin(), log.end(), "zolMonitorUI|FALSE"), log.end());
}

}  // namespace
}  // namespace hcy::test
