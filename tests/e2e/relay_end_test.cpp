// Job data and job end end to end: what the UI receives, byte for byte, for each way a job
// ends, and the port's state for the next job.
#include <unistd.h>

#include <regex>

#include "tests/e2e/end_to_end_fixture.h"

namespace hcy::test {
namespace {

const std::vector<std::string> kCloseLines = {"Qv3EndDocPort : NamedPipeClose|", "Qv3EndDocPort : NamedPipeClose|TRUE",
                                              "Qv3EndDocPort|END"};

std::vector<std::string> JobStartedLines(std::vector<std::string> ending, bool closes = true) {
  std::vector<std::string> lines = {"Qv3StartDocPort|Start", "-- Document|"};
  lines.insert(lines.end(), ending.begin(), ending.end());
  if (closes) lines.insert(lines.end(), kCloseLines.begin(), kCloseLines.end());
  return lines;
}

struct EndCase {
  const char* name;
  std::u16string document = u"Report";
  DWORD totalPages = 3;
  std::function<void(DWORD jobId)> beforeEndDoc;
  Bytes ending;                       // what follows the job's data on the pipe
  std::vector<DWORD> commands;
  std::vector<std::string> lines;     // empty: not compared (a name too long for one log line)
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

std::vector<EndCase> EndCases() {
  const std::vector<DWORD> sent = {JOB_CONTROL_SENT_TO_PRINTER};
  const auto status = [](DWORD bits) { return [bits](DWORD jobId) { SpoolerTestSetJobStatus(jobId, bits); }; };
  const std::vector<std::string> trailerLines = JobStartedLines({"Qv3EndDocPort : PipeSendEnd|TRUE"});
  const std::vector<std::string> cancelLines = JobStartedLines({"Qv3EndDocPort : PipeSendCancel|TRUE"});
  return {
      {"Neither", u"Report", 3, nullptr, EndTrailer(3, u"Report"), sent, trailerLines},
      {"Cancel", u"Report", 3, status(JOB_STATUS_DELETING), CancelMarker(), sent, cancelLines},
      {"Error", u"Report", 3, status(JOB_STATUS_ERROR), {}, {}, JobStartedLines({})},
      {"UnreadableRecord", u"Report", 3,
       [](DWORD) { SpoolerTestFailGetJob(ERROR_INVALID_PARAMETER, 2, FALSE); },  // the probe passes, the read fails
       EndTrailer(0, u""), sent, trailerLines},
      {"NoTotalPagesFivePrinted", u"Report", 3, [](DWORD jobId) { SpoolerTestSetJobPages(jobId, 0, 5); },
       EndTrailer(5, u"Report"), sent, trailerLines},
      {"PageZeroEmptyName", u"", 0, nullptr, EndTrailer(0, u""), sent, trailerLines},
      {"NameOf3000Characters", std::u16string(3000, u'd'), 7, nullptr, EndTrailer(7, std::u16string(2044, u'd')), sent,
       {}},
  };
}

class JobEnd : public EndToEndTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(JobEnd, EndingOnThePipe) {
  const EndCase& c = GetParam();
  UseScriptedUi({{"behaviour", "normal"}});
  TestJob job;
  job.document = c.document;
  job.totalPages = c.totalPages;
  job.data = PatternBytes(200000, 11);  // several WritePort calls
  job.bufferBytes = 65536;
  job.hook = [&c](DWORD jobId, SpoolerJobStep step, DWORD) {
    if (step == SPOOLER_STEP_BEFORE_END_DOC && c.beforeEndDoc) c.beforeEndDoc(jobId);
  };
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_TRUE(result.startDocResult) << Describe(result);
  EXPECT_TRUE(result.endDocResult);
  EXPECT_EQ(result.bytesAccepted, job.data.size());
  EXPECT_EQ(WaitForRecord(jobId), Concat({job.data, c.ending}));
  EXPECT_EQ(Commands(jobId), c.commands);
  if (!c.lines.empty()) {
    EXPECT_EQ(Summary(JobLines(0)), c.lines);
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, JobEnd, ::testing::ValuesIn(EndCases()),
                         [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.name); });

// The job vanishes from the spooler after its first buffer: the next WritePort fails
// without touching the pipe, EndDocPort cannot query it and sends nothing, yet the port is
// released for the next job.
TEST_F(EndToEndTest, WritePortOnAVanishedJob) {
  UseScriptedUi({{"behaviour", "normal"}});
  TestJob vanishing;
  vanishing.data = PatternBytes(3 * 4096, 12);
  vanishing.bufferBytes = 4096;
  vanishing.hook = [](DWORD, SpoolerJobStep step, DWORD writeCount) {
    if (step == SPOOLER_STEP_AFTER_WRITE && writeCount == 1) SpoolerTestFailGetJob(ERROR_INVALID_PARAMETER, 1, TRUE);
  };
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(vanishing, &result);
  SpoolerTestClearFailures();
  EXPECT_EQ(result.writeCalls, 2u);
  EXPECT_EQ(result.writeFailures, 1u);
  EXPECT_EQ(result.writeLastError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(result.endDocResult);
  EXPECT_EQ(Summary(JobLines(0)), (std::vector<std::string>{"Qv3StartDocPort|Start", "-- Document|",
                                                            "Qv3WritePort : GetJob|FALSE", "Qv3EndDocPort:GetJob|FALSE"}));
  // Only the first buffer, no ending; the pipe was closed all the same.
  EXPECT_EQ(WaitForRecord(jobId), Bytes(vanishing.data.begin(), vanishing.data.begin() + 4096));
  EXPECT_TRUE(Commands(jobId).empty());

  TestJob next;
  DWORD nextId = SubmitAndAwait(next, &result);
  EXPECT_TRUE(result.startDocResult);
  EXPECT_EQ(WaitForRecord(nextId), Concat({next.data, EndTrailer(3, u"Report")}));
}

// EndDocPort whose first query fails releases the job all the same: nothing is sent, the
// pipe is closed and the port takes the next job.
TEST_F(EndToEndTest, EndDocPortThatCannotQueryTheJobFreesThePort) {
  UseScriptedUi({{"behaviour", "normal"}});
  TestJob job;
  job.hook = [](DWORD, SpoolerJobStep step, DWORD) {
    if (step == SPOOLER_STEP_BEFORE_END_DOC) SpoolerTestFailGetJob(ERROR_INVALID_PARAMETER, 1, FALSE);
  };
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_FALSE(result.endDocResult);
  EXPECT_EQ(Summary(JobLines(0)),
            (std::vector<std::string>{"Qv3StartDocPort|Start", "-- Document|", "Qv3EndDocPort:GetJob|FALSE"}));
  EXPECT_EQ(WaitForRecord(jobId), job.data);

  TestJob next;
  next.document = u"Second";
  DWORD nextId = SubmitAndAwait(next, &result);
  EXPECT_EQ(Summary(JobLines(1)), JobStartedLines({"Qv3EndDocPort : PipeSendEnd|TRUE"}));
  EXPECT_EQ(WaitForRecord(nextId), Concat({next.data, EndTrailer(3, u"Second")}));
}

// Two jobs starting together on two ports, with the clock standing still: each reaches its
// own UI program, because no two jobs ever get the same rendezvous names.
TEST_F(EndToEndTest, JobsStartedInTheSameMillisecondMeetTheirOwnUi) {
  AddPortAndPrinter(u"HALCYRA2:", u"Halcyra 2");
  UseScriptedUi({{"behaviour", "normal"}});
  UseTestClock();
  TestJob first;
  first.data = PatternBytes(300000, 21);
  first.document = u"First";
  TestJob second;
  second.printer = u"Halcyra 2";
  second.data = PatternBytes(300000, 22);
  second.document = u"Second";
  DWORD firstId = Submit(first);
  DWORD secondId = Submit(second);
  SpoolerJobResult firstResult = Await(firstId);
  SpoolerJobResult secondResult = Await(secondId);
  EXPECT_TRUE(firstResult.startDocResult);
  EXPECT_TRUE(secondResult.startDocResult);
  EXPECT_EQ(WaitForRecord(firstId), Concat({first.data, EndTrailer(3, u"First")}));
  EXPECT_EQ(WaitForRecord(secondId), Concat({second.data, EndTrailer(3, u"Second")}));
}

// A pipe served under the job's names by a program of another account never receives a
// byte: the job start refuses the connection and cancels the job.
TEST_F(EndToEndTest, PipePlantedByAnotherUserReceivesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another account";
  UseScriptedUi({{"behaviour", "plant-as"}, {"plant-uid", "1234"}});
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(TestJob(), &result);
  EXPECT_FALSE(result.startDocResult);
  std::vector<LogLine> lines = JobLines(0);
  EXPECT_EQ(Summary(lines), (std::vector<std::string>{"Qv3StartDocPort|Start", "-- Document|",
                                                      "Qv3StartDocPort : NamedPipeConnect|FALSE",
                                                      "Qv3StartDocPort:Error|"}));
  const LogLine* connect = FindLine(lines, "Qv3StartDocPort : NamedPipeConnect");
  ASSERT_NE(connect, nullptr);
  EXPECT_TRUE(std::regex_match(connect->detail, std::regex(R"(PipeName:"\\\\\.\\pipe\\WJXMonUI-\d{17}", ErrorCode:5)")))
      << connect->detail;
  EXPECT_EQ(Commands(jobId), std::vector<DWORD>{JOB_CONTROL_CANCEL});
  EXPECT_TRUE(WaitForRecord(jobId).empty());
}

// UI programs that die at each step of the meeting: every job ends, and the port relays
// the next job whole.
TEST_F(EndToEndTest, UiDyingAtEachStepLeavesThePortUsable) {
  UseScriptedUi({{"behaviour", "normal"}});
  UseTestClock();  // a UI that dies before the monitor found its mutexes costs no real 300 s
  TestJob job;
  job.data = PatternBytes(1 << 20, 31);
  for (const char* step : {"mutexes", "pipe", "ready", "connected", "data"}) {
    SCOPED_TRACE(step);
    SetScript({{"behaviour", "kill-at"}, {"kill-at", step}});
    SpoolerJobResult result{};
    SubmitAndAwait(job, &result);
    EXPECT_TRUE(result.ended);
  }
  SetScript({{"behaviour", "normal"}});
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_TRUE(result.startDocResult);
  EXPECT_EQ(WaitForRecord(jobId), Concat({job.data, EndTrailer(3, u"Report")}));
}

}  // namespace
}  // namespace hcy::test
