// A whole relayed job through the spooler, the built monitor and the scripted UI program,
// with the 1st, 2nd, ... allocation from the job start on failing (alone, and with every
// later one): each job ends, the job start either relays or fails through its error exit,
// the job end always closes the job down, and the next job on the port relays whole.
#include <atomic>
#include <string>
#include <vector>

#include "platform/platform_test.h"
#include "tests/faults/fault_loop.h"
#include "tests/ui/relay_fixture.h"

namespace hcy::test {
namespace {

class JobFaults : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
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
        callsAtStart = PlatformTestAllocationCount();
        PlatformTestFailAllocation(n, everyLater);
      };
      const SpoolerJobResult faulted = Await(Submit(job));
      PlatformTestFailAllocation(0, FALSE);
      const ULONGLONG calls = PlatformTestAllocationCount() - callsAtStart;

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

}  // namespace
}  // namespace hcy::test
