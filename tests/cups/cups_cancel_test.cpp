// `cancel` of a large CUPS job while the UI program is receiving it: CUPS reports it
// canceled, the relay ends without a completed filing, no backend process stays behind, and
// the next job on the port completes byte for byte. The relay runs faster than a cancel
// travels through cupsd, so the test holds the UI program (SIGSTOP, as a slow reader would
// be) once it has received part of the job, and lets it go only after the backend has
// deleted the job in the spooler.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/cups/cups_job_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uintmax_t kBigBytes = 256ull << 20;
constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(2);

// The processes running the executable `path`.
std::vector<pid_t> ProcessesOf(const std::string& path) {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (fs::read_symlink(entry.path() / "exe", gone).string() == path) pids.push_back(std::stoi(name));
  }
  return pids;
}

// The process's state letter in /proc (R, S, T ...), or '\0' once it has gone.
char StateOf(pid_t pid) {
  std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');
  return end == std::string::npos || end + 2 >= stat.size() ? '\0' : stat[end + 2];
}

// Stops `pid` and returns once it is stopped (or gone).
void Freeze(pid_t pid) {
  kill(pid, SIGSTOP);
  for (auto deadline = Clock::now() + kWaitLimit; Clock::now() < deadline; std::this_thread::sleep_for(kPoll)) {
    char state = StateOf(pid);
    if (state == 'T' || state == '\0' || state == 'Z') return;
  }
}

// Lets a frozen UI program go again when the test ends, also when it fails.
struct Thaw {
  pid_t pid = -1;
  ~Thaw() {
    if (pid > 0) kill(pid, SIGCONT);
  }
};

class CupsCancelTest : public CupsJobTest {
 protected:
  void SetUp() override {
    StartCupsd();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(cupsd_->AddQueue("Q", "halcyra:/HALCYRA1:"));
  }

  std::string UiProgram() const { return root_ + "/drive_c/Program Files/Corvantis/Halcyra/zolMonitorUI.exe"; }
  std::string Backend() const { return cupsd_->serverBin() + "/backend/halcyra"; }

  // The size of data.prn in the one job folder the UI program has made so far.
  uintmax_t ReceivedBytes() const {
    uintmax_t size = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) {
      std::error_code missing;
      uintmax_t bytes = fs::file_size(entry.path() / "data.prn", missing);
      if (!missing) size = bytes;
    }
    return size;
  }

  // True once `halcyra queue` lists the spooler's job as deleting.
  bool SpoolerJobDeleting() const {
    ProgramResult queue = Halcyra({"queue"});
    return queue.exitCode == 0 && queue.out.find("deleting") != std::string::npos;
  }
};

TEST_F(CupsCancelTest, CancelDuringALargeJobEndsTheRelayAndFreesThePort) {
  const std::string big = temp_.At("big.prn");
  {
    const std::string block = PatternData(1 << 20, 7);
    std::ofstream out(big, std::ios::binary);
    for (uintmax_t written = 0; written < kBigBytes; written += block.size()) out << block;
  }
  fs::permissions(big, fs::perms(0644));
  int job = cupsd_->Submit("Q", "Big", big, NobodyUid());
  ASSERT_NE(job, 0);

  // Hold the UI program as soon as it has received part of the job.
  Thaw thaw;
  const auto deadline = Clock::now() + kWaitLimit;
  uintmax_t received = 0;
  while (Clock::now() < deadline) {
    std::vector<pid_t> ui = ProcessesOf(UiProgram());
    if (!ui.empty()) {
      thaw.pid = ui.front();
      Freeze(thaw.pid);
      received = ReceivedBytes();
      if (received > 0) break;
      kill(thaw.pid, SIGCONT);
    }
    std::this_thread::sleep_for(kPoll);
  }
  ASSERT_GT(received, 0u) << "the UI program received nothing of the job";
  ASSERT_LT(received, kBigBytes) << "the job was relayed whole before the UI program could be held";
  ASSERT_FALSE(ProcessesOf(Backend()).empty()) << "no backend process relays the job";

  ProgramResult cancelled = cupsd_->Tool("cancel", {std::to_string(job)}, NobodyUid());
  ASSERT_EQ(cancelled.exitCode, 0) << cancelled.out << cancelled.err;
  bool deleting = false;
  while (!deleting && Clock::now() < deadline + kWaitLimit) deleting = SpoolerJobDeleting();
  EXPECT_TRUE(deleting) << "the backend did not delete the spooler's job on CUPS's cancel";
  kill(thaw.pid, SIGCONT);

  EXPECT_EQ(cupsd_->WaitForJobEnd(job), kJobCanceled);
  // The relay ended short of the job: the UI program ends and files no completed job.
  const auto ended = Clock::now() + kWaitLimit;
  while ((!ProcessesOf(UiProgram()).empty() || !ProcessesOf(Backend()).empty()) && Clock::now() < ended) {
    std::this_thread::sleep_for(kPoll * 10);
  }
  EXPECT_TRUE(ProcessesOf(UiProgram()).empty()) << "the UI program still runs after the cancel";
  EXPECT_TRUE(ProcessesOf(Backend()).empty()) << "a backend process is left after the cancel";
  std::vector<fs::path> filings;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(DataFolder() + "/Jobs", error)) filings.push_back(entry.path());
  ASSERT_EQ(filings.size(), 1u) << "the UI program filed no record of the cancelled job";
  const std::string record = ReadWhole(filings[0].string() + "/job.json");
  EXPECT_NE(record, "") << "the UI program wrote no job.json for the cancelled job";
  EXPECT_EQ(record.find("\"outcome\": \"completed\""), std::string::npos) << record;
  EXPECT_EQ(FiledFolderOfCupsJob(job, "Q"), filings[0].string()) << "the filing does not name the CUPS job: " << record;
  std::error_code missing;
  uintmax_t filed = fs::file_size(filings[0] / "data.prn", missing);
  if (!missing) {
    EXPECT_LT(filed, kBigBytes);
  }

  // The port is free: the next job runs on it and completes byte for byte.
  const std::string data = PatternData(1 << 20, 8);
  int next = cupsd_->Submit("Q", "After the cancel", JobFile("after.prn", data), NobodyUid());
  ASSERT_NE(next, 0);
  EXPECT_EQ(cupsd_->WaitForJobEnd(next), kJobCompleted);
  const std::string folder = FiledFolderOfCupsJob(next, "Q");
  ASSERT_NE(folder, "") << "the next job was not filed";
  EXPECT_EQ(folder, FiledFolder("After the cancel"));
  EXPECT_TRUE(ReadWhole(folder + "/data.prn") == data) << folder << "/data.prn differs from what was printed";
}

}  // namespace
}  // namespace hcy::test
