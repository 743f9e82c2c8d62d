// Job start end to end: the spooler drives a job through the monitor into the scripted
// UI, once for each way the start can go.
#include <filesystem>
#include <optional>
#include <regex>

#include "platform/platform_cxx.h"
#include "tests/e2e/end_to_end_fixture.h"

namespace hcy::test {
namespace {

using Script = std::map<std::string, std::string>;
using Hook = std::function<void(DWORD, SpoolerJobStep, DWORD)>;

const std::vector<std::string> kEndedWithTrailer = {
    "Qv3EndDocPort : PipeSendEnd|TRUE", "Qv3EndDocPort : NamedPipeClose|", "Qv3EndDocPort : NamedPipeClose|TRUE",
    "Qv3EndDocPort|END"};

std::vector<std::string> Lines(std::vector<std::string> head, const std::vector<std::string>& tail = {}) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

const char kReadyName[] = R"(MutexName:"Global\\WJXMonUI_Ready-\d{17}", ErrorCode:2)";
const char kPipeName[] = R"(PipeName:"\\\\\.\\pipe\\WJXMonUI-\d{17}", ErrorCode:2)";

struct StartCase {
  const char* name = nullptr;
  Script script;
  std::u16string document = u"Report";
  bool hasDocument = true;
  bool testClock = false;
  std::function<void(EndToEndTest&)> arrange;
  Hook hook;
  // Expected:
  BOOL started = TRUE;
  std::vector<std::string> lines;
  std::string keyTag;     // a line whose detail must match keyDetail
  std::string keyDetail;  // regular expression
  std::vector<DWORD> commands;
  bool uiStarted = true;
  bool relayed = false;   // the UI received the data and the end trailer
  std::optional<Bytes> record;  // otherwise, what the UI received when it matters
  std::optional<Bytes> data;    // the job's data, when not the default
  DWORD writeFailures = 0;
  DWORD writeLastError = 0;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

StartCase Named(const char* name) {
  StartCase c;
  c.name = name;
  return c;
}

std::vector<StartCase> StartCases() {
  const std::string start = "Qv3StartDocPort|Start";
  const std::string document = "-- Document|";
  const std::string failed = "Qv3StartDocPort:Error|";
  const std::vector<std::string> endedWithoutPipe = {"Qv3EndDocPort : NamedPipeClose|",
                                                     "Qv3EndDocPort : NamedPipeClose|TRUE", "Qv3EndDocPort|END"};
  std::vector<StartCase> cases;
  {
    StartCase c = Named("RelaySetUp");
    c.script = {{"behaviour", "normal"}};
    c.lines = Lines({start, document}, kEndedWithTrailer);
    c.commands = {JOB_CONTROL_SENT_TO_PRINTER};
    c.relayed = true;
    cases.push_back(c);
  }
  {
    StartCase c = Named("JobWithoutDocumentNameIsRelayed");
    c.script = {{"behaviour", "normal"}};
    c.hasDocument = false;
    c.document = u"";
    c.lines = Lines({start, document}, kEndedWithTrailer);
    c.commands = {JOB_CONTROL_SENT_TO_PRINTER};
    c.relayed = true;
    cases.push_back(c);
  }
  {
    StartCase c = Named("PrinterNotOpened");
    c.script = {{"behaviour", "normal"}};
    c.hook = [](DWORD, SpoolerJobStep step, DWORD) {
      if (step == SPOOLER_STEP_BEFORE_START_DOC) SpoolerTestFailOpenPrinter(ERROR_INVALID_PRINTER_NAME);
      if (step == SPOOLER_STEP_AFTER_START_DOC) SpoolerTestFailOpenPrinter(0);
    };
    c.started = FALSE;
    c.lines = {start, "Qv3StartDocPort : hPrinter|INVALID_HANDLE_VALUE"};
    c.keyTag = "Qv3StartDocPort : hPrinter";
    c.keyDetail = "ErrorCode:1801";
    c.uiStarted = false;
    cases.push_back(c);
  }
  {
    StartCase c = Named("JobSizeNotObtainable");
    c.script = {{"behaviour", "normal"}};
    c.hook = [](DWORD, SpoolerJobStep step, DWORD) {
      if (step == SPOOLER_STEP_BEFORE_START_DOC) SpoolerTestFailGetJob(ERROR_INVALID_PARAMETER, 1, FALSE);
    };
    c.started = FALSE;
    c.lines = {start, failed};
    c.uiStarted = false;
    cases.push_back(c);
  }
  {
    StartCase c = Named("EndingJobIsNotRelayed");
    c.script = {{"behaviour", "normal"}};
    c.hook = [](DWORD jobId, SpoolerJobStep step, DWORD) {
      if (step == SPOOLER_STEP_BEFORE_START_DOC) SpoolerTestSetJobStatus(jobId, JOB_STATUS_DELETING);
    };
    // No pipe: the cancel marker cannot be sent, and no data was fed.
    c.lines = Lines({start, document, "Qv3EndDocPort : PipeSendCancel|FALSE"}, endedWithoutPipe);
    c.commands = {JOB_CONTROL_SENT_TO_PRINTER};
    c.uiStarted = false;
    cases.push_back(c);
  }
  {
    // Which names are not relayed is settled one layer down; here the engine meets the
    // writes that fail.
    StartCase c = Named("LowerCaseWExeSuffixIsNotRelayed");
    c.script = {{"behaviour", "normal"}};
    c.document = u"report_w.exe";
    // Every write of an unrelayed job fails (the engine stops at the first).
    c.lines = Lines({start, document, "Qv3WritePort : InvalidPipeHandle|FALSE", "Qv3EndDocPort : PipeSendEnd|FALSE"},
                    endedWithoutPipe);
    c.commands = {JOB_CONTROL_SENT_TO_PRINTER};
    c.uiStarted = false;
    c.writeFailures = 1;
    c.writeLastError = ERROR_INVALID_HANDLE;
    cases.push_back(c);
  }
  {
    StartCase c = Named("UiProgramNotStarted");
    c.arrange = [](EndToEndTest& test) { std::filesystem::remove(test.InstallFolder() + "/zolMonitorUI.exe"); };
    c.started = FALSE;
    c.lines = {start, document, "InvokeUI : CreateProcessAsUser|FALSE", "Qv3StartDocPort : InvokeUI|FALSE", failed};
    c.keyTag = "Qv3StartDocPort : InvokeUI";
    c.keyDetail = "ErrorCode:2";
    c.commands = {JOB_CONTROL_CANCEL};
    c.uiStarted = false;
    cases.push_back(c);
  }
  {
    StartCase c = Named("MutexesMissingAfterTheDeadline");
    c.script = {{"behaviour", "no-mutexes"}};
    c.testClock = true;
    c.started = FALSE;
    c.lines = {start, document, "Qv3StartDocPort : OpenMutex(nQv3MutexReady)|FALSE", failed};
    c.keyTag = "Qv3StartDocPort : OpenMutex(nQv3MutexReady)";
    c.keyDetail = kReadyName;
    cases.push_back(c);
  }
  for (const char* behaviour : {"crash-holding-ready", "no-pipe"}) {
    StartCase c = Named(std::string(behaviour) == "no-pipe" ? "PipeNotOpened" : "CrashHoldingReady");
    c.script = {{"behaviour", behaviour}};
    c.started = FALSE;
    c.lines = {start, document, "Qv3StartDocPort : NamedPipeConnect|FALSE", failed};
    c.keyTag = "Qv3StartDocPort : NamedPipeConnect";
    c.keyDetail = kPipeName;
    c.commands = {JOB_CONTROL_CANCEL};
    cases.push_back(c);
  }
  {
    StartCase c = Named("CancelBeforeReady");
    c.script = {{"behaviour", "cancel"}};
    c.lines = Lines({start, document, "Qv3EndDocPort : PipeSendCancel|TRUE"}, endedWithoutPipe);
    c.commands = {JOB_CONTROL_CANCEL, JOB_CONTROL_SENT_TO_PRINTER};
    c.record = CancelMarker();  // the job was cancelled before any data
    cases.push_back(c);
  }
  {
    StartCase c = Named("CrashHoldingCancel");
    c.script = {{"behaviour", "crash-holding-cancel"}};
    // More data than the pipe can buffer: some write meets the reader's end, however the
    // crash and the first writes interleave.
    c.data = PatternBytes(16 << 20, 5);
    // The job goes on; its writes then meet a pipe whose reader is gone.
    c.lines = Lines({start, document, "Qv3WritePort : NamedPipeSendData|FALSE",
                     "PipeSendEnd : NamedPipeSendData-EndType|FALSE", "Qv3EndDocPort : PipeSendEnd|FALSE"},
                    endedWithoutPipe);
    c.commands = {JOB_CONTROL_SENT_TO_PRINTER};
    c.writeFailures = 1;
    cases.push_back(c);
  }
  return cases;
}

class JobStart : public EndToEndTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(JobStart, Outcome) {
  const StartCase& c = GetParam();
  if (!c.script.empty()) UseScriptedUi(c.script);
  if (c.arrange) c.arrange(*this);
  if (c.testClock) UseTestClock();
  TestJob job;
  job.document = c.document;
  job.hasDocument = c.hasDocument;
  job.hook = c.hook;
  if (c.data) job.data = *c.data;
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);

  EXPECT_EQ(result.startDocResult, c.started) << Describe(result);
  std::vector<LogLine> lines = JobLines(0);
  EXPECT_EQ(Summary(lines), c.lines);
  if (const LogLine* line = FindLine(lines, "-- Document")) {
    EXPECT_EQ(line->detail, hcy::Narrow(c.document));
  }
  if (!c.keyTag.empty()) {
    const LogLine* line = FindLine(lines, c.keyTag);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(std::regex_match(line->detail, std::regex(c.keyDetail))) << line->detail;
  }
  EXPECT_EQ(Commands(jobId), c.commands);
  std::vector<std::string> starts = UiStarts();
  EXPECT_EQ(std::count(starts.begin(), starts.end(), std::to_string(jobId)), c.uiStarted ? 1 : 0);
  EXPECT_EQ(result.writeFailures, c.writeFailures);
  if (c.writeLastError != 0) {
    EXPECT_EQ(result.writeLastError, c.writeLastError);
  }
  if (c.relayed) {
    EXPECT_EQ(WaitForRecord(jobId), Concat({job.data, EndTrailer(3, c.document)}));
  }
  if (c.record) {
    EXPECT_EQ(WaitForRecord(jobId), *c.record);
  }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, JobStart, ::testing::ValuesIn(StartCases()),
                         [](const ::testing::TestParamInfo<StartCase>& param) { return std::string(param.param.name); });

// A second StartDocPort on a port whose job is running returns TRUE and logs its "Start"
// line alone.
TEST_F(EndToEndTest, StartOnAPortAlreadyInAJob) {
  UseScriptedUi({{"behaviour", "normal"}});
  BOOL nested = FALSE;
  TestJob job;
  job.hook = [&](DWORD jobId, SpoolerJobStep step, DWORD) {
    if (step != SPOOLER_STEP_AFTER_START_DOC) return;
    std::u16string portName = u"HALCYRA1:";
    HANDLE port = nullptr;
    ASSERT_TRUE(monitor_->pfnOpenPort(monitorHandle_, portName.data(), &port));
    std::u16string printer = u"Halcyra";
    nested = monitor_->pfnStartDocPort(port, printer.data(), jobId, 1, nullptr);
    monitor_->pfnClosePort(port);
  };
  SpoolerJobResult result{};
  DWORD jobId = SubmitAndAwait(job, &result);
  EXPECT_TRUE(nested);
  EXPECT_EQ(Summary(MonitorLog()),
            Lines({"Qv3StartDocPort|Start", "-- Document|", "Qv3StartDocPort|Start"}, kEndedWithTrailer));
  EXPECT_EQ(Commands(jobId), std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
  EXPECT_EQ(WaitForRecord(jobId), Concat({job.data, EndTrailer(3, u"Report")}));
}

}  // namespace
}  // namespace hcy::test
