// Two CUPS queues on one port of the monitor, each with several jobs, and a `halcyra print`
// on another printer of the same port, all at once: every job completes byte for byte, and
// the monitor's log shows the port in one job at a time.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/cups/cups_job_fixture.h"
#include "tests/support/monitor_log.h"
#include "tests/support/monitor_log_text.h"

namespace hcy::test {
namespace {

constexpr size_t kJobBytes = 8 << 20;
constexpr int kJobsPerQueue = 3;

// The value of "key: value" in a command's output, or "".
std::string Field(const std::string& out, const std::string& key) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + ": ", 0) == 0) return line.substr(key.size() + 2);
  }
  return "";
}

// Where the log of one port shows it in two jobs at once, or nullopt. A job's run starts at
// its "-- Document" line and ends at its "Qv3EndDocPort" END line (or a failed start's
// "Qv3StartDocPort:Error"); on one port each run must end before the next starts.
std::optional<std::string> FirstOverlapOnOnePort(const std::vector<LogLine>& lines) {
  bool inJob = false;
  std::string running;
  for (size_t i = 0; i < lines.size(); ++i) {
    const LogLine& line = lines[i];
    if (line.tag == "-- Document") {
      if (inJob) {
        return "\"" + line.detail + "\" starts at log line " + std::to_string(i + 1) + " while \"" + running +
               "\" still runs";
      }
      inJob = true;
      running = line.detail;
    } else if ((line.tag == "Qv3EndDocPort" && line.result == "END") || line.tag == "Qv3StartDocPort:Error") {
      if (!inJob) return "a job ends at log line " + std::to_string(i + 1) + " with none running";
      inJob = false;
    }
  }
  return std::nullopt;
}

TEST(OnePortOverlapCheck, FindsTwoRunsAtOnceAndOnlyThen) {
  const LogLine start = {"-- Document", "", "d"};
  const LogLine end = {"Qv3EndDocPort", "END", ""};
  const LogLine failedStart = {"Qv3StartDocPort:Error", "", ""};
  const LogLine sent = {"Qv3EndDocPort : PipeSendEnd", "TRUE", ""};
  struct Case {
    std::vector<LogLine> lines;
    bool overlap;
  };
  const Case cases[] = {
      {{start, sent, end, start, end}, false},
      {{start, failedStart, start, end}, false},
      {{start, start, end, end}, true},
      {{start, sent, start, end}, true},
      {{start, end, end}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(FirstOverlapOnOnePort(c.lines).has_value(), c.overlap);
}

class CupsSharedPortTest : public CupsJobTest {
 protected:
  void SetUp() override {
    StartCupsd();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(cupsd_->AddQueue("Q", "halcyra:/HALCYRA1:"));
    ASSERT_TRUE(cupsd_->AddQueue("R", "halcyra:/HALCYRA1:"));
  }
};

TEST_F(CupsSharedPortTest, TwoQueuesAndAPrintOnOnePortTakeTurns) {
  struct Job {
    std::string queue;  // "" for the halcyra print
    std::string document;
    std::string data;
    std::string file;
    int cupsJob = 0;
    ProgramResult result;
  };
  std::vector<Job> jobs;
  for (const char* queue : {"Q", "R"}) {
    for (int n = 0; n < kJobsPerQueue; ++n) {
      jobs.emplace_back();
      jobs.back().queue = queue;
      jobs.back().document = std::string(queue) + " job " + std::to_string(n);
    }
  }
  jobs.emplace_back();
  jobs.back().document = "halcyra print";
  for (size_t i = 0; i < jobs.size(); ++i) {
    jobs[i].data = PatternData(kJobBytes, static_cast<uint32_t>(i + 20));
    jobs[i].file = JobFile("job" + std::to_string(i) + ".prn", jobs[i].data);
  }

  std::vector<std::thread> threads;
  for (Job& job : jobs) {
    threads.emplace_back([&] {
      if (job.queue.empty()) {
        job.result = Halcyra({"print", job.file, "--printer", "Halcyra", "--document", job.document, "--user", "nobody",
                              "--timeout", "90"},
                             120);
      } else {
        job.result = cupsd_->Tool("lp", {"-d", job.queue, "-t", job.document, job.file}, NobodyUid());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (Job& job : jobs) {
    SCOPED_TRACE(job.document);
    if (job.queue.empty()) {
      EXPECT_EQ(job.result.exitCode, 0) << job.result.out << job.result.err;
      const std::string folder = Field(job.result.out, "host folder");
      EXPECT_TRUE(!folder.empty() && ReadWhole(folder + "/data.prn") == job.data) << job.result.out;
      continue;
    }
    job.cupsJob = CupsdRunner::SubmittedJob(job.queue, job.result);
    ASSERT_NE(job.cupsJob, 0) << job.result.out << job.result.err;
  }
  for (const Job& job : jobs) {
    if (job.queue.empty()) continue;
    SCOPED_TRACE(job.document);
    EXPECT_EQ(cupsd_->WaitForJobEnd(job.cupsJob, 120), kJobCompleted);
    const std::string folder = FiledFolderOfCupsJob(job.cupsJob, job.queue);
    EXPECT_EQ(folder, FiledFolder(job.document)) << "the filing of the CUPS job is not under its title";
    EXPECT_TRUE(!folder.empty() && ReadWhole(folder + "/data.prn") == job.data)
        << "not filed byte for byte (folder \"" << folder << "\")";
  }

  const std::string log = MonitorLogText(DataFolder());
  const std::vector<LogLine> lines = RelayLogLines(log);
  std::multiset<std::string> started;
  for (const LogLine& line : lines) {
    if (line.tag == "-- Document") started.insert(line.detail);
  }
  for (const Job& job : jobs) EXPECT_EQ(started.count(job.document), 1u) << job.document << " in the log:\n" << log;
  EXPECT_EQ(FirstOverlapOnOnePort(lines), std::nullopt) << log;
}

}  // namespace
}  // namespace hcy::test
