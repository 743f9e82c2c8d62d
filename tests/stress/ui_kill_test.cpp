// UI programs killed with SIGKILL at random steps of random jobs on many ports at once:
// before the mutexes exist, while holding Ready, in the middle of the stream, and before
// EndDocPort. Each kill has one outcome the monitor must give, checked job by job and in
// the log; afterwards every port is free and takes a new job.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>

#include "platform/platform_test.h"
#include "tests/stress/stress_fixture.h"

namespace hcy::test {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPorts = 12;
constexpr size_t kJobsPerPort = 4;
constexpr DWORD kBufferBytes = 4096;

enum class Kill { None, BeforeMutexes, HoldingReady, HoldingReadyPiped, MidStream, BeforeEndDoc };

const char* KillName(Kill kill) {
  switch (kill) {
    case Kill::None: return "none";
    case Kill::BeforeMutexes: return "before the mutexes exist";
    case Kill::HoldingReady: return "holding Ready";
    case Kill::HoldingReadyPiped: return "holding Ready, its pipe made";
    case Kill::MidStream: return "mid-stream";
    case Kill::BeforeEndDoc: return "before EndDocPort";
  }
  return "?";
}

struct PlannedJob {
  TestJob job;
  Kill kill = Kill::None;
  DWORD killAfterWrite = 0;  // mid-stream: the UI dies after this WritePort
  DWORD id = 0;
  std::atomic<bool> killed{false};
};

// Whether this process has every one of `files` ("<device>:<inode>") open: the monitor in
// it has opened the job's mutexes.
bool ProcessHolds(const std::vector<std::string>& files) {
  std::set<std::string> open;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    struct stat info;
    if (stat(entry.path().c_str(), &info) == 0) open.insert(std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino));
  }
  for (const std::string& file : files) {
    if (!open.count(file)) return false;
  }
  return !files.empty();
}

class UiKills : public StressTest {
 protected:
  // Kills each stepping UI that announced a stop: at once before the mutexes; holding
  // Ready once the monitor has opened both mutexes, so that it is waiting for Ready.
  void KillStoppedPrograms(const std::atomic<bool>& stop, std::atomic<size_t>* kills) {
    std::set<std::string> done;
    while (!stop) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(MarksFolder(), error)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".stopped" || done.count(name)) continue;
        std::ifstream in(entry.path());
        std::string step;
        std::vector<std::string> files;
        std::getline(in, step);
        for (std::string line; std::getline(in, line);) files.push_back(line);
        if (step.rfind("holding-ready", 0) == 0 && !ProcessHolds(files)) continue;
        DWORD jobId = static_cast<DWORD>(std::stoul(name));
        EXPECT_TRUE(KillAndWait(UiPid(jobId))) << "the UI of job " << jobId << " did not end";
        done.insert(name);
        ++*kills;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Kills the job's UI from its port's worker, between two port calls.
  void KillFromWorker(PlannedJob* planned, DWORD jobId) {
    EXPECT_TRUE(KillAndWait(UiPid(jobId))) << "the UI of job " << jobId << " did not end";
    planned->killed = true;
  }

  void Hook(PlannedJob* planned, DWORD jobId, SpoolerJobStep step, DWORD writeCount) {
    static const char* const kPlans[] = {"serve", "before-mutexes", "holding-ready", "holding-ready-piped", "serve",
                                         "serve"};
    if (step == SPOOLER_STEP_BEFORE_START_DOC) {
      PlanJob(jobId, kPlans[static_cast<int>(planned->kill)]);
    }
    if (planned->kill == Kill::MidStream && step == SPOOLER_STEP_AFTER_WRITE && writeCount == planned->killAfterWrite) {
      KillFromWorker(planned, jobId);
    }
    if (planned->kill == Kill::BeforeEndDoc && step == SPOOLER_STEP_BEFORE_END_DOC) KillFromWorker(planned, jobId);
  }

  void SubmitPlanned(PlannedJob* planned) {
    planned->job.hook = [this, planned](DWORD jobId, SpoolerJobStep step, DWORD writeCount) {
      Hook(planned, jobId, step, writeCount);
    };
    planned->id = EndToEndTest::Submit(planned->job);
  }

  // The outcome the monitor gives for the kill, from the spooler's record of the job.
  void ExpectOutcome(const PlannedJob& planned, const SpoolerJobResult& result) {
    SCOPED_TRACE(std::string("job ") + std::to_string(planned.id) + ", UI killed " + KillName(planned.kill));
    if (planned.kill == Kill::None) return ExpectCompletedAndFiled(planned.job, planned.id, result);
    const DWORD size = static_cast<DWORD>(planned.job.data.size());
    std::vector<DWORD> commands = Commands(planned.id);
    switch (planned.kill) {
      case Kill::BeforeMutexes:  // no mutexes within the deadline: not started, not cancelled
        EXPECT_FALSE(result.startDocResult) << Describe(result);
        EXPECT_EQ(result.calls & (SPOOLER_CALLED_WRITE | SPOOLER_CALLED_END_DOC), 0u) << Describe(result);
        EXPECT_EQ(commands, std::vector<DWORD>{});
        break;
      case Kill::HoldingReady:  // Ready abandoned, and no pipe: not started, cancelled
        EXPECT_FALSE(result.startDocResult) << Describe(result);
        EXPECT_EQ(result.calls & (SPOOLER_CALLED_WRITE | SPOOLER_CALLED_END_DOC), 0u) << Describe(result);
        EXPECT_EQ(commands, std::vector<DWORD>{JOB_CONTROL_CANCEL});
        break;
      case Kill::HoldingReadyPiped:
        // The monitor takes the abandoned Ready while the dying program may still have its
        // pipe: the pipe is refused (as above), or the job goes into it until a write
        // fails, or the whole job fits into the pipe before it goes.
        EXPECT_EQ(result.calls & (SPOOLER_CALLED_WRITE | SPOOLER_CALLED_END_DOC),
                  result.startDocResult ? SPOOLER_CALLED_WRITE | SPOOLER_CALLED_END_DOC : 0u)
            << Describe(result);
        if (!result.startDocResult) {
          EXPECT_EQ(commands, std::vector<DWORD>{JOB_CONTROL_CANCEL});
          ++pipedRefused_;
          break;
        }
        EXPECT_TRUE(result.endDocResult) << Describe(result);
        EXPECT_EQ(commands, std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
        EXPECT_LE(result.writeFailures, 1u) << Describe(result);
        if (result.writeFailures == 1) {
          EXPECT_EQ(result.bytesAccepted, ULONGLONG{result.writeCalls - 1} * kBufferBytes) << Describe(result);
          ++pipedBroken_;
        } else {
          EXPECT_EQ(result.bytesAccepted, size) << Describe(result);
          ++pipedThrough_;
        }
        break;
      case Kill::MidStream:  // the next write fails; the job still ends and is reported sent
        EXPECT_TRUE(planned.killed);
        EXPECT_TRUE(result.startDocResult) << Describe(result);
        EXPECT_EQ(result.writeCalls, planned.killAfterWrite + 1) << Describe(result);
        EXPECT_EQ(result.writeFailures, 1u) << Describe(result);
        EXPECT_EQ(result.bytesAccepted, ULONGLONG{planned.killAfterWrite} * kBufferBytes) << Describe(result);
        EXPECT_TRUE(result.endDocResult) << Describe(result);
        EXPECT_NE(result.status & JOB_STATUS_ERROR, 0u) << Describe(result);
        EXPECT_EQ(commands, std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
        break;
      case Kill::BeforeEndDoc:  // every write went through; the ending finds no reader
        EXPECT_TRUE(planned.killed);
        EXPECT_TRUE(result.startDocResult) << Describe(result);
        EXPECT_EQ(result.writeFailures, 0u) << Describe(result);
        EXPECT_EQ(result.bytesAccepted, size) << Describe(result);
        EXPECT_TRUE(result.endDocResult) << Describe(result);
        EXPECT_EQ(commands, std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
        break;
      case Kill::None:
        break;
    }
    EXPECT_EQ(FiledJob(planned.id, std::chrono::milliseconds(0)), "") << "a killed UI cannot have filed the job";
  }

  // How the jobs whose UI was killed holding Ready with its pipe made went.
  size_t pipedRefused_ = 0;
  size_t pipedBroken_ = 0;
  size_t pipedThrough_ = 0;
};

TEST_F(UiKills, UiProgramsKilledAtRandomStepsOfRandomJobs) {
  const uint32_t seed = StressSeed();
  SCOPED_TRACE("HALCYRA_STRESS_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  Watchdog watchdog(std::chrono::seconds(100), "UiProgramsKilledAtRandomStepsOfRandomJobs, seed " +
                                                    std::to_string(seed));
  UseSteppingUi();
  ASSERT_NO_FATAL_FAILURE(AddJobPorts(kPorts));

  std::vector<std::unique_ptr<PlannedJob>> planned;
  std::map<Kill, size_t> planCounts;
  for (size_t round = 0; round < kJobsPerPort; ++round) {
    for (size_t port = 0; port < kPorts; ++port) {
      auto next = std::make_unique<PlannedJob>();
      next->job.printer = PrinterName(port);
      std::string document = "Kill " + std::to_string(port + 1) + "-" + std::to_string(round);
      next->job.document = std::u16string(document.begin(), document.end());
      next->job.data = PatternBytes(12 * 1024 + random() % (28 * 1024), static_cast<uint32_t>(random()));
      next->job.totalPages = 1 + static_cast<DWORD>(random() % 5);
      next->job.bufferBytes = kBufferBytes;
      const Kill kinds[] = {Kill::None,         Kill::None,      Kill::BeforeMutexes, Kill::HoldingReady,
                            Kill::HoldingReadyPiped, Kill::MidStream, Kill::BeforeEndDoc};
      next->kill = kinds[random() % std::size(kinds)];
      DWORD writes = static_cast<DWORD>((next->job.data.size() + kBufferBytes - 1) / kBufferBytes);
      next->killAfterWrite = 1 + static_cast<DWORD>(random() % (writes - 1));
      ++planCounts[next->kill];
      planned.push_back(std::move(next));
    }
  }

  std::atomic<size_t> stopKills{0};
  LoadThreads killer;
  killer.threads.emplace_back([&] { KillStoppedPrograms(killer.stop, &stopKills); });

  // A UI killed before its mutexes exist holds its job start until the 300-second
  // deadline: those jobs run on the test clock, after the others have ended. The test
  // clock is the whole process's, and a job whose UI program is still starting must not
  // be in that mutex wait while the deadline runs past in milliseconds.
  auto runJobs = [&](bool beforeMutexes) {
    std::vector<PlannedJob*> batch;
    for (const auto& next : planned) {
      if ((next->kill == Kill::BeforeMutexes) == beforeMutexes) batch.push_back(next.get());
    }
    for (PlannedJob* next : batch) SubmitPlanned(next);
    for (PlannedJob* next : batch) ExpectOutcome(*next, Await(next->id));
  };
  watchdog.Phase("the jobs on the real clock");
  runJobs(false);
  watchdog.Phase("the jobs whose UI dies before its mutexes, on the test clock");
  UseTestClock();
  runJobs(true);
  PlatformTestClearClock();
  // A UI that dies before its mutexes may announce its stop only after its job has given
  // up on it.
  const size_t stops =
      planCounts[Kill::BeforeMutexes] + planCounts[Kill::HoldingReady] + planCounts[Kill::HoldingReadyPiped];
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       stopKills < stops && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stopKills.load(), stops);
  EXPECT_EQ(BusyPorts(), std::vector<std::string>{});

  watchdog.Phase("one more job per port");
  std::vector<std::unique_ptr<PlannedJob>> after;
  for (size_t port = 0; port < kPorts; ++port) {
    after.push_back(std::make_unique<PlannedJob>());
    after.back()->job.printer = PrinterName(port);
    after.back()->job.data = PatternBytes(20000 + port, static_cast<uint32_t>(random()));
    after.back()->job.bufferBytes = kBufferBytes;
    SubmitPlanned(after.back().get());
  }
  for (const auto& next : after) ExpectOutcome(*next, Await(next->id));
  EXPECT_EQ(BusyPorts(), std::vector<std::string>{});

  // Each kill leaves the line the monitor writes for it, and only that one.
  RecordProperty("piped_refused", static_cast<int>(pipedRefused_));
  RecordProperty("piped_broken", static_cast<int>(pipedBroken_));
  RecordProperty("piped_through", static_cast<int>(pipedThrough_));
  const size_t jobs = planned.size() + after.size();
  const size_t completed = planCounts[Kill::None] + after.size();
  const size_t notStarted = planCounts[Kill::BeforeMutexes] + planCounts[Kill::HoldingReady] + pipedRefused_;
  const size_t endFails = planCounts[Kill::MidStream] + planCounts[Kill::BeforeEndDoc] + pipedBroken_;
  std::map<std::string, size_t> counts = LogCounts();
  auto count = [&](const std::string& line) { return counts.count(line) ? counts[line] : 0; };
  EXPECT_EQ(count("Qv3StartDocPort|Start"), jobs);
  EXPECT_EQ(count("Qv3StartDocPort : OpenMutex(nQv3MutexReady)|FALSE"), planCounts[Kill::BeforeMutexes]);
  EXPECT_EQ(count("Qv3StartDocPort : OpenMutex(nQv3MutexCancel)|FALSE"), 0u);
  EXPECT_EQ(count("Qv3StartDocPort : NamedPipeConnect|FALSE"), planCounts[Kill::HoldingReady] + pipedRefused_);
  EXPECT_EQ(count("Qv3StartDocPort:Error|"), notStarted);
  EXPECT_EQ(count("Qv3WritePort : NamedPipeSendData|FALSE"), planCounts[Kill::MidStream] + pipedBroken_);
  // A job that went whole into a dying pipe may still find it there at its end, or not.
  const size_t endsSent = count("Qv3EndDocPort : PipeSendEnd|TRUE");
  const size_t endsFailed = count("Qv3EndDocPort : PipeSendEnd|FALSE");
  EXPECT_GE(endsSent, completed);
  EXPECT_GE(endsFailed, endFails);
  EXPECT_EQ(endsSent + endsFailed, completed + endFails + pipedThrough_);
  EXPECT_EQ(count("Qv3EndDocPort|END"), jobs - notStarted);
}

}  // namespace
}  // namespace hcy::test
