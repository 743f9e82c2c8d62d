// Job start against the scripted spooler and a UI program played by test threads: every
// outcome of StartDocPort, its log lines, what becomes of the job and of the port.
#include <thread>

#include "monitor/monitor_operations.h"
#include "platform/platform_cxx.h"
#include "relay/job_start.h"
#include "tests/relay/fake_spooler.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/last_error.h"
#include "tests/support/wire_bytes.h"

namespace hcy::test {
namespace {

const LogLine kDocumentLine = {"-- Document", "", "Report"};
const LogLine kErrorLine = {"Qv3StartDocPort:Error", "", ""};

std::string Quoted(const std::u16string& name) { return "\"" + Narrow(name) + "\""; }

// Whether another thread can take `mutex` at once (nobody owns it).
bool MutexIsFree(HANDLE mutex) {
  bool free = false;
  std::thread([&] {
    DWORD waited = WaitForSingleObject(mutex, 0);
    free = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    if (free) ReleaseMutex(mutex);
  }).join();
  return free;
}

class JobStartTest : public RelayJobTest {};

TEST_F(JobStartTest, ASecondStartOnABusyPortChangesNothing) {
  port()->flags |= PORT_FLAG_IN_JOB;
  JobThread job;
  EXPECT_TRUE(Start(job));
  EXPECT_TRUE(LinesOfLastStart().empty());
  EXPECT_EQ(FakeSpoolerOpenPrinters(), 0);
  EXPECT_EQ(port()->printerName, nullptr);
  EXPECT_TRUE(FakeSpoolerCommands(kJobId).empty());
}

TEST_F(JobStartTest, APrinterThatCannotBeOpenedFailsWithTheHandleLine) {
  struct Case {
    const char* what;
    bool nullName;
    DWORD error;
  } cases[] = {
      // A missing name gets its own code, never one an earlier call left behind.
      {"no printer name", true, ERROR_INVALID_PARAMETER},
      {"unknown printer", false, ERROR_INVALID_PRINTER_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string unknown = u"No Such Printer";
    JobThread job;
    DWORD error = 0;
    BOOL started = job.RunBool([&] {
      SetLastError(ERROR_GEN_FAILURE);  // stale, from some earlier call
      BOOL result = StartDocPort(port(), c.nullName ? nullptr : unknown.data(), kJobId, 1, nullptr);
      error = GetLastError();
      return result;
    });
    EXPECT_FALSE(started);
    EXPECT_EQ(error, c.error);
    std::vector<LogLine> lines = LinesOfLastStart();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "Qv3StartDocPort : hPrinter");
    EXPECT_EQ(lines[0].result, "INVALID_HANDLE_VALUE");
    EXPECT_EQ(lines[0].detail, "ErrorCode:" + std::to_string(c.error));
    ExpectPortFree();
  }
}

TEST_F(JobStartTest, AJobWhoseSizeCannotBeReadFailsWithTheClosingLine) {
  FakeSpoolerRemoveJob(kJobId);
  JobThread job;
  EXPECT_FALSE(Start(job));
  EXPECT_EQ(LinesOfLastStart(), std::vector<LogLine>{kErrorLine});
  ExpectPortFree();
}

TEST_F(JobStartTest, EndingJobsAndW_EXEDocumentsAreAcceptedWithoutARelay) {
  InstallProbe();
  struct Case {
    const char* what;
    DWORD status;
    const char16_t* document;
  } cases[] = {
      {"deleting", JOB_STATUS_DELETING, u"Report"},
      {"deleted", JOB_STATUS_DELETED | JOB_STATUS_PRINTING, u"Report"},
      {"restarting", JOB_STATUS_RESTART, u"Report"},
      {"report_w.exe", 0, u"report_w.exe"},
      {"_W.EXE", 0, u"_W.EXE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AddJob(c.document, c.status);

    JobThread job;
    EXPECT_TRUE(Start(job));
    EXPECT_EQ(LinesOfLastStart(), (std::vector<LogLine>{{"-- Document", "", Narrow(c.document)}}));
    EXPECT_NE(port()->flags & PORT_FLAG_IN_JOB, 0u);
    EXPECT_EQ(FakeSpoolerOpenPrinters(), 1);
    EXPECT_EQ(port()->hPipe, INVALID_HANDLE_VALUE);

    // No pipe: every write fails, and the end closes the job down.
    DWORD error = 0;
    EXPECT_FALSE(Write(job, "data", nullptr, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(Write(job, "more", nullptr, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(End(job));
    ExpectPortFree();
    EXPECT_EQ(FakeSpoolerCommands(kJobId), std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
    std::vector<LogLine> lines = LinesOfLastStart();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], (LogLine{"Qv3WritePort : InvalidPipeHandle", "FALSE", ""}));
    EXPECT_EQ(lines[2], (LogLine{"Qv3WritePort : InvalidPipeHandle", "FALSE", ""}));
  }
  EXPECT_TRUE(ProbeRecord().empty());
}

TEST(UnrelayedDocumentTest, OnlyNamesEndingInTheSuffixInAnyCase) {
  struct Case {
    const char16_t* document;
    bool unrelayed;
  } cases[] = {
      {u"report_w.exe", true}, {u"_W.EXE", true},  {u"Setup_W.Exe", true},        {u"W.EXE", false},
      {u"report_W.EXE.txt", false}, {u"_W.EX", false}, {u"", false}, {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document != nullptr ? Narrow(c.document) : "null");
    EXPECT_EQ(IsUnrelayedDocument(c.document) != FALSE, c.unrelayed);
  }
}

TEST_F(JobStartTest, DocumentsWithoutTheSuffixGoOnToTheLaunch) {
  // The job thread impersonates nobody, so the launch fails at its first identity step:
  // the line shows the start went on to relay the job.
  const std::optional<std::u16string> documents[] = {u"W.EXE", u"report_W.EXE.txt", std::nullopt};
  for (const auto& document : documents) {
    SCOPED_TRACE(document ? Narrow(*document) : "no document name");
    AddJob(document);
    InstallProbe();
    std::u16string printer = kPrinter;
    BOOL started = TRUE;
    std::thread([&] { started = StartDocPort(port(), printer.data(), kJobId, 1, nullptr); }).join();
    EXPECT_FALSE(started);
    std::vector<LogLine> expected;
    expected.push_back({"-- Document", "", document ? Narrow(*document) : ""});
    expected.push_back({"InvokeUI : OpenThreadToken", "FALSE", "ErrorCode:1008"});
    expected.push_back({"Qv3StartDocPort : InvokeUI", "FALSE", "ErrorCode:1008"});
    expected.push_back(kErrorLine);
    EXPECT_EQ(LinesOfLastStart(), expected);
    ExpectPortFree();
  }
}

TEST_F(JobStartTest, AUiProgramThatCannotBeStartedCancelsTheJob) {
  JobThread job;
  DWORD error = 0;
  EXPECT_FALSE(Start(job, &error));
  std::string code = std::to_string(error);
  EXPECT_EQ(LinesOfLastStart(), (std::vector<LogLine>{kDocumentLine,
                                                      {"InvokeUI : LoadRegAppPath", "FALSE", "ErrorCode:" + code + " Path\xEF\xBC\x9A"},
                                                      {"Qv3StartDocPort : InvokeUI", "FALSE", "ErrorCode:" + code},
                                                      kErrorLine}));
  EXPECT_EQ(FakeSpoolerCommands(kJobId), std::vector<DWORD>{JOB_CONTROL_CANCEL});
  ExpectPortFree();
}

TEST_F(JobStartTest, MutexesMissingAtTheDeadlineFailTheStartWithoutCancelling) {
  InstallProbe();
  struct Case {
    const char* what;
    UiBehaviour behaviour;
    const char* tag;
    bool readyName;
  } cases[] = {
      {"no mutexes", UiBehaviour::kNoMutexes, "Qv3StartDocPort : OpenMutex(nQv3MutexReady)", true},
      {"only Ready", UiBehaviour::kOnlyReady, "Qv3StartDocPort : OpenMutex(nQv3MutexCancel)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SYSTEMTIME clock = FreshLocalTime();
    PlatformTestSetClock(&clock, 0);
    JobNames names = NamesAt(clock);
    StartUi(names, c.behaviour);
    ULONGLONG before = GetTickCount64();
    JobThread job;
    EXPECT_FALSE(Start(job));
    ULONGLONG waited = GetTickCount64() - before;
    EXPECT_GE(waited, 300000u);
    EXPECT_LT(waited, 302000u);

    std::string name = Narrow(c.readyName ? names.ready : names.cancel);
    EXPECT_EQ(LinesOfLastStart(), (std::vector<LogLine>{kDocumentLine,
                                                        {c.tag, "FALSE", "MutexName:\"" + name + "\", ErrorCode:2"},
                                                        kErrorLine}));
    EXPECT_TRUE(FakeSpoolerCommands(kJobId).empty());
    ExpectPortFree();

    // The monitor kept no handle: once the UI closes its own, the name is gone.
    StopUis();
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, names.ready.c_str()), nullptr);
    EXPECT_LAST_ERROR(ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(JobStartTest, APipeThatIsNotServedCancelsTheJob) {
  InstallProbe();
  const UiBehaviour behaviours[] = {UiBehaviour::kNoPipe, UiBehaviour::kReadyUnownedNoPipe,
                                    UiBehaviour::kCrashHoldingReady};
  for (UiBehaviour behaviour : behaviours) {
    SCOPED_TRACE(static_cast<int>(behaviour));
    SYSTEMTIME clock = FreshLocalTime();
    PlatformTestSetClock(&clock, 0);
    JobNames names = NamesAt(clock);
    StartUi(names, behaviour);
    HANDLE ready = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, names.ready.c_str());
    ASSERT_NE(ready, nullptr);

    JobThread job;
    DWORD error = 0;
    EXPECT_FALSE(Start(job, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(LinesOfLastStart(),
              (std::vector<LogLine>{kDocumentLine,
                                    {"Qv3StartDocPort : NamedPipeConnect", "FALSE", "PipeName:" + Quoted(names.pipe) + ", ErrorCode:2"},
                                    kErrorLine}));
    EXPECT_EQ(FakeSpoolerCommands(kJobId), std::vector<DWORD>{JOB_CONTROL_CANCEL});
    ExpectPortFree();
    // The Ready mutex that the start acquired was given back.
    EXPECT_TRUE(MutexIsFree(ready));
    CloseHandle(ready);
    AddJob();
  }
}

TEST_F(JobStartTest, ARelayStartStoresThePipeAndBothMutexes) {
  InstallProbe();
  TestUi& ui = StartUi(names(), UiBehaviour::kNormal);
  JobThread job;
  EXPECT_TRUE(Start(job));
  EXPECT_EQ(LinesOfLastStart(), std::vector<LogLine>{kDocumentLine});
  EXPECT_TRUE(FakeSpoolerCommands(kJobId).empty());

  EXPECT_NE(port()->flags & PORT_FLAG_IN_JOB, 0u);
  EXPECT_EQ(port()->jobId, kJobId);
  ASSERT_NE(port()->printerName, nullptr);
  EXPECT_EQ(std::u16string(port()->printerName), kPrinter);
  EXPECT_TRUE(port()->hPipe != nullptr && port()->hPipe != INVALID_HANDLE_VALUE);
  EXPECT_NE(port()->nQv3MutexReady, nullptr);
  EXPECT_NE(port()->nQv3MutexCancel, nullptr);

  // The program was started with this job's names.
  std::vector<std::string> record = AwaitProbeRecord();
  ASSERT_GE(record.size(), 6u);
  EXPECT_EQ(record[1], "arg:" + Narrow(names().pipe));
  EXPECT_EQ(record[2], "arg:" + Narrow(names().ready));
  EXPECT_EQ(record[3], "arg:" + Narrow(names().cancel));
  EXPECT_EQ(record[5], "arg:42");

  // The stored pipe is the UI's: the job's end reaches it.
  EXPECT_TRUE(End(job));
  bool closed = false;
  EXPECT_EQ(ui.Received(&closed).substr(0, 23), AsString(EndMarker()));
  EXPECT_TRUE(closed);
}

TEST_F(JobStartTest, AUiProgramThatFreesCancelFirstHasTheJobCancelled) {
  InstallProbe();
  TestUi& ui = StartUi(names(), UiBehaviour::kCancelFirst);
  JobThread job;
  EXPECT_TRUE(Start(job));
  EXPECT_EQ(LinesOfLastStart(), std::vector<LogLine>{kDocumentLine});
  EXPECT_EQ(FakeSpoolerCommands(kJobId), std::vector<DWORD>{JOB_CONTROL_CANCEL});

  // The spooler now reports the job deleting: its end is the cancel marker.
  EXPECT_TRUE(End(job));
  bool closed = false;
  EXPECT_EQ(ui.Received(&closed), AsString(CancelMarker()));
  EXPECT_TRUE(closed);
  EXPECT_EQ(FakeSpoolerCommands(kJobId), (std::vector<DWORD>{JOB_CONTROL_CANCEL, JOB_CONTROL_SENT_TO_PRINTER}));
  ExpectPortFree();
}

TEST_F(JobStartTest, AUiProgramThatEndedHoldingItsMutexesLetsTheJobGoOn) {
  InstallProbe();
  const UiBehaviour behaviours[] = {UiBehaviour::kCrashHoldingReadyWithPipe, UiBehaviour::kCrashHoldingCancel};
  for (UiBehaviour behaviour : behaviours) {
    SCOPED_TRACE(static_cast<int>(behaviour));
    AddJob();
    SYSTEMTIME clock = FreshLocalTime();
    PlatformTestSetClock(&clock, 0);
    JobNames names = NamesAt(clock);
    TestUi& ui = StartUi(names, behaviour);
    HANDLE ready = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, names.ready.c_str());
    ASSERT_NE(ready, nullptr);

    JobThread job;
    EXPECT_TRUE(Start(job));
    EXPECT_EQ(LinesOfLastStart(), std::vector<LogLine>{kDocumentLine});
    EXPECT_TRUE(FakeSpoolerCommands(kJobId).empty());
    EXPECT_TRUE(Write(job, "page data"));
    EXPECT_TRUE(End(job));
    EXPECT_EQ(ui.Received().substr(0, 9), "page data");
    // Ready was taken once, abandoned or not, and given back once at the end.
    EXPECT_TRUE(MutexIsFree(ready));
    CloseHandle(ready);
    ExpectPortFree();
  }
}

}  // namespace
}  // namespace hcy::test
