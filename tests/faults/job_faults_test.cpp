// A whole relayed job through the spooler, the built monitor and the scripted UI program,
// with the 1st, 2nd, ... allocation from the job start on failing (alone, and with every
// later one): each job ends, the job start either relays or fails through its error exit,
// the job end always closes the job down, and the next job on the port relays whole.
// Then the same job with each file, pipe and mutex call of the monitor failing in turn,
// each run checked against the results and log lines that the failed call gives.
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "log/log_mutex.h"
#include "platform/platform_test.h"
#include "tests/faults/fault_loop.h"
#include "tests/support/monitor_log_text.h"
#include "tests/e2e/end_to_end_fixture.h"

namespace hcy::test {
namespace {

class JobFaults : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    UseScriptedUi({{"behaviour", "normal"}});
    UseTestClock();  // a mutex that never appears ends the start at once, not after 300 s
  }
  // Whether the job start's lines of job `index` (0-based) end the way its result says.
  void CheckStartLines(size_t index, const SpoolerJobResult& result) {
    std::vector<LogLine> lines = JobLines(index);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().tag, "Qv3StartDocPort");
    // A start that fails ends with the error exit's closing line, or with the printer line
    // that stands in its place.
    const LogLine* error = FindLine(lines, "Qv3StartDocPort:Error");
    if (error == nullptr) error = FindLine(lines, "Qv3StartDocPort : hPrinter");
    std::string seen;
    for (const std::string& line : Summary(lines)) seen += "\n  " + line;
    EXPECT_EQ(error != nullptr, !result.startDocResult)
        << "the error exit's closing line goes with FALSE; " << Describe(result) << "; lines:" << seen;
    if (result.startDocResult) {
      EXPECT_EQ(lines.back().tag, "Qv3EndDocPort") << "a started job is closed down";
    }
  }
  size_t jobsRun_ = 0;
};

TEST_F(JobFaults, EachAllocationOfTheJobPathFailing) {
  const Bytes data = PatternBytes(150000, 7);
  for (BOOL everyLater : {FALSE, TRUE}) {
    ULONGLONG n = 1;
    for (; n <= kMaxFaultRuns; ++n) {
      SCOPED_TRACE(testing::Message() << "allocation " << n << (everyLater ? " and every later one" : "")
                                      << " from the job start on fails");
      // Armed on the job's own thread just before StartDocPort, so the count starts with
      // the monitor's job path.
      std::atomic<ULONGLONG> callsAtStart{0};
      TestJob job;
      job.data = data;
      job.bufferBytes = 65536;
      job.hook = [&callsAtStart, n, everyLater](DWORD, SpoolerJobStep step, DWORD) {
        if (step != SPOOLER_STEP_BEFORE_START_DOC) return;
        callsAtStart = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION);
        PlatformTestFailCalls(PLATFORM_CALLS_ALLOCATION, ERROR_NOT_ENOUGH_MEMORY, n, everyLater);
      };
      const SpoolerJobResult faulted = Await(Submit(job));
      PlatformTestFailCalls(0, 0, 0, FALSE);
      const ULONGLONG calls = PlatformTestCallCount(PLATFORM_CALLS_ALLOCATION) - callsAtStart;

      EXPECT_TRUE(faulted.ended) << Describe(faulted);
      EXPECT_NE(faulted.calls & SPOOLER_CALLED_START_DOC, 0u) << Describe(faulted);
      if (faulted.startDocResult) {
        EXPECT_TRUE(faulted.endDocResult) << "job end closes the job down: " << Describe(faulted);
      } else {
        EXPECT_EQ(faulted.calls & SPOOLER_CALLED_END_DOC, 0u) << Describe(faulted);
      }
      if (calls < n) {
        EXPECT_TRUE(faulted.startDocResult && faulted.endDocResult) << "no failure met: " << Describe(faulted);
        EXPECT_EQ(faulted.bytesAccepted, data.size());
      }
      if (!everyLater) CheckStartLines(jobsRun_, faulted);
      ++jobsRun_;

      // The port is free: the next job relays whole.
      TestJob next;
      next.data = PatternBytes(20000, static_cast<uint32_t>(jobsRun_));
      SpoolerJobResult result{};
      const DWORD id = SubmitAndAwait(next, &result);
      ++jobsRun_;
      EXPECT_TRUE(result.startDocResult && result.endDocResult) << Describe(result);
      EXPECT_EQ(result.bytesAccepted, next.data.size());
      EXPECT_EQ(WaitForRecord(id), Concat({next.data, EndTrailer(3, u"Report")}));
      if (HasFailure() || calls < n) break;
    }
    RecordProperty(everyLater ? "runs_every_later" : "runs_single", static_cast<int>(n));
    EXPECT_GT(n, 1u) << "the job path made no allocation";
    EXPECT_LE(n, kMaxFaultRuns);
  }
}

// The same job with the monitor's 1st, 2nd, ... file, pipe or mutex call failing in turn.
// Only calls made from the monitor library's own code count: the spooler's reads of the
// spool file and the UI program (another process) are left alone. Each run is checked
// against the lines and results the failed call gives: a lost log line, a sweep line, the
// pipe connect or write line, the Ready mutex line.

constexpr DWORD kBufferBytes = 65536;
constexpr size_t kDataBytes = 150000;  // three WritePort calls: 65536, 65536 and 18928 bytes
constexpr DWORD kWrites = 3;
const char* const kTrailerPieces[] = {"EndType", "Page", "DocName", "Delimiter"};

using Lines = std::vector<std::string>;  // "tag|result|detail"

class JobCallFaults : public EndToEndTest {
 protected:
  struct Run {
    DWORD id = 0;
    SpoolerJobResult result{};
    Lines lines;  // every line the job wrote, sweep lines included
    FailedCall failed;
  };

  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    UseScriptedUi({{"behaviour", "normal"}});
    UseTestClock();
    ASSERT_TRUE(PlatformTestWatchCallsFrom(reinterpret_cast<const void*>(monitor_->pfnStartDocPort)));
    // The log's own mutex is kept out of these runs: a section holds its name, so the log
    // writes without it (the log's suite covers that and its failing calls), and the mutex
    // calls that count are the job's own.
    logMutexName_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, LOG_MUTEX_NAME);
    ASSERT_NE(logMutexName_, nullptr);
    data_ = PatternBytes(kDataBytes, 11);
    // The first job leaves the day's log behind, so every later sweep finds the same files.
    ExpectClean(RunJob());
    reference_ = RunJob().lines;
    ASSERT_EQ(Relay(reference_), (Lines{"Qv3StartDocPort|Start|", "-- Document||Report",
                                        "Qv3EndDocPort : PipeSendEnd|TRUE|", "Qv3EndDocPort : NamedPipeClose||",
                                        "Qv3EndDocPort : NamedPipeClose|TRUE|", "Qv3EndDocPort|END|"}));
  }
  void TearDown() override {
    PlatformTestFailCalls(0, 0, 0, FALSE);
    PlatformTestWatchCallsFrom(nullptr);
    EndToEndTest::TearDown();
    if (logMutexName_ != nullptr) CloseHandle(logMutexName_);
  }

  // The day's monitor log, whole.
  std::string LogText() { return MonitorLogText(DataFolder()); }
  // "tag|result|detail" of each whole line.
  static Lines Parse(const std::string& text) {
    Lines lines;
    for (const MonitorLogLine& line : ParseMonitorLog(text)) {
      if (line.whole) lines.push_back(line.tag + "|" + line.result + "|" + line.detail);
    }
    return lines;
  }
  // Lines that are not the retention sweep's.
  static Lines Relay(const Lines& lines) {
    Lines relay;
    for (const std::string& line : lines) {
      if (line.rfind("DeleteLogFileName", 0) != 0) relay.push_back(line);
    }
    return relay;
  }
  // `lines` is `reference` with one line left out.
  static bool IsOneLineLess(const Lines& reference, const Lines& lines) {
    if (lines.size() + 1 != reference.size()) return false;
    size_t at = 0;
    while (at < lines.size() && lines[at] == reference[at]) ++at;
    return std::equal(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                      reference.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  static Lines Sorted(Lines lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // One job of `data_`, with the lines it wrote. An armed failure stays armed for it.
  Run RunJob() {
    const size_t logBefore = LogText().size();
    TestJob job;
    job.data = data_;
    job.bufferBytes = kBufferBytes;
    Run run;
    run.id = Submit(job);
    run.result = Await(run.id);
    run.failed = LastFailedCall();
    run.lines = Parse(LogText().substr(logBefore));
    return run;
  }
  // The job relayed whole.
  void ExpectClean(const Run& run) {
    EXPECT_TRUE(run.result.startDocResult && run.result.endDocResult) << Describe(run.result);
    EXPECT_EQ(run.result.bytesAccepted, data_.size()) << Describe(run.result);
    EXPECT_EQ(WaitForRecord(run.id), Concat({data_, EndTrailer(3, u"Report")}));
  }
  // A start that failed after the UI program was started: no data, no job end.
  void ExpectFailedStart(const Run& run, bool cancelled) {
    EXPECT_TRUE(run.result.ended) << Describe(run.result);
    EXPECT_FALSE(run.result.startDocResult) << Describe(run.result);
    EXPECT_EQ(run.result.calls & (SPOOLER_CALLED_WRITE | SPOOLER_CALLED_END_DOC), 0u) << Describe(run.result);
    const std::vector<DWORD> commands = Commands(run.id);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), JOB_CONTROL_CANCEL) == 1, cancelled);
  }
  // After every run: no block left over and the port free for the next job, which relays.
  void ExpectPortFree(LONGLONG liveBefore) {
    EXPECT_EQ(PlatformTestLiveBlocks(), liveBefore) << "blocks leaked";
    ExpectClean(RunJob());
  }
  // The relay lines of a clean job with the data line(s) `inserted` after "-- Document"
  // and the first `replaced` lines after it replaced.
  Lines Reference(const Lines& inserted, size_t replaced = 0) const {
    Lines relay = Relay(reference_);
    relay.erase(relay.begin() + 2, relay.begin() + 2 + static_cast<std::ptrdiff_t>(replaced));
    relay.insert(relay.begin() + 2, inserted.begin(), inserted.end());
    return relay;
  }

  Bytes data_;
  Lines reference_;
  HANDLE logMutexName_ = nullptr;  // the section that holds the log mutex's name
};

std::string Code(DWORD error) { return "ErrorCode:" + std::to_string(error); }

TEST_F(JobCallFaults, EachFileCallFailing) {
  for (DWORD error : std::initializer_list<DWORD>{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION}) {
    std::map<std::string, int> seen;
    LONGLONG liveBefore = PlatformTestLiveBlocks();
    Run run;
    ForEachCallFailure(
        PLATFORM_CALLS_FILE, error, FALSE, [&](ULONGLONG) { run = RunJob(); },
        [&](ULONGLONG, bool reached) {
          // A file call of the monitor is a log line, the sweep or the settings file: none
          // of them touches the job.
          ExpectClean(run);
          const std::string& name = run.failed.name;
          const std::string& path = run.failed.path;
          std::optional<Lines> expected = reference_;
          if (!reached) {
            EXPECT_FALSE(run.failed.failed);
          } else if (name == "CreateFileW" && path.find("UserSetting.xml") != std::string::npos) {
            // The settings file counts as missing: the install folder comes from the registry.
          } else if (name == "CreateFileW" || name == "SetFilePointer" || name == "WriteFile") {
            if (name == "CreateFileW") {
              EXPECT_NE(path.find("\\zolCL_"), std::string::npos) << path;
            }
            EXPECT_TRUE(IsOneLineLess(reference_, run.lines)) << "exactly the line being written is lost";
            expected.reset();
          } else if (name == "GetFileSize" || name == "ReadFile") {
            // An unreadable settings file: the registry is asked instead.
          } else if (name == "FindFirstFileW") {
            // The search of one prefix reports its pattern.
            const std::string line = "DeleteLogFileName:FindFirstFile|FALSE|" + path;
            if (std::find(expected->begin(), expected->end(), line) == expected->end()) expected->push_back(line);
          } else if (name == "FindNextFileW") {
            expected->push_back("DeleteLogFileName|FALSE|FindNextFile");
          } else {
            ADD_FAILURE() << "unexpected file call " << name << " " << path;
          }
          if (expected) {
            EXPECT_EQ(Sorted(run.lines), Sorted(*expected)) << name << " " << path;
          }
          ++seen[name];
          ExpectPortFree(liveBefore);
          liveBefore = PlatformTestLiveBlocks();
        });
    // Every line opens, seeks and writes the log; the sweep searches.
    for (const char* name : {"CreateFileW", "SetFilePointer", "WriteFile", "FindFirstFileW", "FindNextFileW"}) {
      EXPECT_GT(seen[name], 0) << name;
    }
  }
}

TEST_F(JobCallFaults, EachPipeCallFailing) {
  // Calls: the connect, then a probe and a write per send: three data buffers and the four
  // pieces of the end trailer.
  const ULONGLONG kConnect = 1, kFirstTrailerCall = 2 + 2 * kWrites, kCalls = kFirstTrailerCall + 2 * 4 - 1;
  for (DWORD error : std::initializer_list<DWORD>{ERROR_PIPE_BUSY, ERROR_PIPE_NOT_CONNECTED}) {
    LONGLONG liveBefore = PlatformTestLiveBlocks();
    Run run;
    const ULONGLONG runs = ForEachCallFailure(
        PLATFORM_CALLS_PIPE, error, FALSE, [&](ULONGLONG) { run = RunJob(); },
        [&](ULONGLONG n, bool reached) {
          // A probe that fails otherwise than "not connected" is left to the real write.
          const bool probe = n > kConnect && n % 2 == 0;
          const bool felt = reached && (!probe || error == ERROR_PIPE_NOT_CONNECTED);
          EXPECT_EQ(run.failed.name, !reached ? "" : n == kConnect ? "CreateFileW" : "WriteFile");
          if (n == kConnect) {
            ExpectFailedStart(run, true);
            EXPECT_EQ(run.result.startDocError, error);
            EXPECT_EQ(Relay(run.lines), (Lines{Relay(reference_)[0], Relay(reference_)[1],
                                               "Qv3StartDocPort : NamedPipeConnect|FALSE|PipeName:\"" +
                                                   run.failed.path + "\", " + Code(error),
                                               "Qv3StartDocPort:Error||"}));
          } else if (felt && n < kFirstTrailerCall) {
            const ULONGLONG write = (n - 2) / 2;  // the WritePort that failed, 0-based
            EXPECT_TRUE(run.result.startDocResult && run.result.endDocResult) << Describe(run.result);
            EXPECT_EQ(run.result.writeFailures, 1u);
            EXPECT_EQ(run.result.writeLastError, error);
            EXPECT_EQ(run.result.bytesAccepted, write * kBufferBytes);
            EXPECT_EQ(Relay(run.lines), Reference({"Qv3WritePort : NamedPipeSendData|FALSE|" + Code(error)}));
          } else if (felt) {
            const char* piece = kTrailerPieces[(n - kFirstTrailerCall) / 2];
            EXPECT_TRUE(run.result.startDocResult && run.result.endDocResult) << Describe(run.result);
            EXPECT_EQ(run.result.bytesAccepted, data_.size());
            EXPECT_EQ(Relay(run.lines), Reference({std::string("PipeSendEnd : NamedPipeSendData-") + piece +
                                                       "|FALSE|" + Code(error),
                                                   "Qv3EndDocPort : PipeSendEnd|FALSE|"},
                                                  1));
          } else {
            ExpectClean(run);
            EXPECT_EQ(run.lines, reference_);
          }
          ExpectPortFree(liveBefore);
          liveBefore = PlatformTestLiveBlocks();
        });
    EXPECT_EQ(runs, kCalls + 1) << "one connect and two writes per piece sent";
  }
}

// Whether `line` is the job start's line for a Ready mutex it could not open or wait for,
// with `error`: the mutex's name carries a stamp of 17 digits.
bool IsReadyMutexLine(const std::string& line, DWORD error) {
  const std::string head = "Qv3StartDocPort : OpenMutex(nQv3MutexReady)|FALSE|MutexName:\"Global\\WJXMonUI_Ready-";
  const std::string tail = "\", " + Code(error);
  if (line.size() != head.size() + 17 + tail.size()) return false;
  if (line.compare(0, head.size(), head) != 0 || line.compare(head.size() + 17, tail.size(), tail) != 0) return false;
  return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(head.size()),
                     line.begin() + static_cast<std::ptrdiff_t>(head.size() + 17),
                     [](char c) { return c >= '0' && c <= '9'; });
}

TEST_F(JobCallFaults, EachMutexCallFailing) {
  const DWORD error = ERROR_ACCESS_DENIED;
  // A start that ends with the Ready line: the job is left to the spooler, not cancelled.
  auto expectReadyFailure = [&](const Run& run) {
    ExpectFailedStart(run, false);
    const Lines relay = Relay(run.lines);
    ASSERT_EQ(relay.size(), 4u);
    EXPECT_EQ(relay[0], Relay(reference_)[0]);
    EXPECT_EQ(relay[1], Relay(reference_)[1]);
    EXPECT_TRUE(IsReadyMutexLine(relay[2], error)) << relay[2];
    EXPECT_EQ(relay[3], "Qv3StartDocPort:Error||");
  };
  // Every mutex call failing: the mutexes never open, and the start ends at its deadline
  // (on the test clock) with the injected error.
  {
    const LONGLONG liveBefore = PlatformTestLiveBlocks();
    PlatformTestFailCalls(PLATFORM_CALLS_MUTEX, error, 1, TRUE);
    const Run run = RunJob();
    PlatformTestFailCalls(0, 0, 0, FALSE);
    EXPECT_EQ(run.failed.name, "OpenMutexW");
    expectReadyFailure(run);
    ExpectPortFree(liveBefore);
  }
  // One open failing: the start looks again at its next poll. It polls until the UI program
  // has made both mutexes, so the number of opens varies from run to run; a run that missed
  // the nth open is made once more before the loop ends.
  {
    LONGLONG liveBefore = PlatformTestLiveBlocks();
    Run run;
    ForEachCallFailure(
        PLATFORM_CALLS_MUTEX_OPEN, error, FALSE, [&](ULONGLONG) { run = RunJob(); },
        [&](ULONGLONG, bool reached) {
          EXPECT_EQ(run.failed.name, reached ? "OpenMutexW" : "");
          ExpectClean(run);
          EXPECT_EQ(run.lines, reference_);
          ExpectPortFree(liveBefore);
          liveBefore = PlatformTestLiveBlocks();
        },
        2);
  }
  // One wait or release failing, on the real clock, where one wait of 1000 ms sees the UI
  // program let go of Ready. Only a failed wait for Ready ends the start; a failed check
  // of Cancel lets the job go on uncancelled, and a failed release is passed over.
  PlatformTestClearClock();
  struct Expected {
    const char* call;
    bool startFails;
  };
  const Expected kOrder[] = {
      {"WaitForSingleObject", true}, {"WaitForSingleObject", false}, {"ReleaseMutex", false}, {"ReleaseMutex", false}};
  LONGLONG liveBefore = PlatformTestLiveBlocks();
  Run run;
  const ULONGLONG runs = ForEachCallFailure(
      PLATFORM_CALLS_MUTEX_WAIT, error, FALSE, [&](ULONGLONG) { run = RunJob(); },
      [&](ULONGLONG n, bool reached) {
        if (!reached) {
          EXPECT_FALSE(run.failed.failed);
          ExpectClean(run);
        } else if (n > std::size(kOrder)) {
          ADD_FAILURE() << "more waits and releases than expected: " << run.failed.name;
        } else {
          EXPECT_EQ(run.failed.name, kOrder[n - 1].call);
          if (kOrder[n - 1].startFails) {
            expectReadyFailure(run);
          } else {
            ExpectClean(run);
            EXPECT_EQ(run.lines, reference_);
            const std::vector<DWORD> commands = Commands(run.id);
            EXPECT_EQ(std::count(commands.begin(), commands.end(), JOB_CONTROL_CANCEL), 0);
          }
        }
        ExpectPortFree(liveBefore);
        liveBefore = PlatformTestLiveBlocks();
      });
  EXPECT_EQ(runs, std::size(kOrder) + 1);
}

}  // namespace
}  // namespace hcy::test
