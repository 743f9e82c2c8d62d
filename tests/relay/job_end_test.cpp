// A relayed job's data and its end: what reaches the UI program, what the spooler is told,
// the log lines, and that the port is free for the next job in every case.
#include <thread>

#include "monitor/monitor_operations.h"
#include "monitor/port_list.h"
#include "platform/platform_cxx.h"
#include "tests/relay/fake_spooler.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/wire_bytes.h"

namespace hcy::test {
namespace {

// What the UI program receives at the end of a job: the end trailer, or the cancel marker.
std::string Trailer(int32_t pages, const std::u16string& document) { return AsString(EndTrailer(pages, document)); }
const std::string kCancelMarker = AsString(CancelMarker());

const LogLine kCloseStart = {"Qv3EndDocPort : NamedPipeClose", "", ""};
const LogLine kClosed = {"Qv3EndDocPort : NamedPipeClose", "TRUE", ""};
const LogLine kEnd = {"Qv3EndDocPort", "END", ""};

class JobEndTest : public RelayJobTest {
 protected:
  // Starts a relayed job that meets a UI stand-in behaving as `behaviour`.
  TestUi& StartRelayed(JobThread& job, UiBehaviour behaviour = UiBehaviour::kNormal) {
    InstallProbe();
    TestUi& ui = StartUi(names(), behaviour);
    EXPECT_TRUE(Start(job));
    return ui;
  }
};

TEST_F(JobEndTest, DataReachesTheUiUnchangedBufferByBuffer) {
  JobThread job;
  TestUi& ui = StartRelayed(job);
  std::string expected;
  const size_t sizes[] = {1, 4096, 65536, 1, 300000};
  for (size_t size : sizes) {
    std::string buffer(size, '\0');
    for (size_t i = 0; i < size; ++i) buffer[i] = static_cast<char>((i * 31 + size) & 0xFF);
    DWORD written = 0;
    EXPECT_TRUE(Write(job, buffer, &written));
    EXPECT_EQ(written, size);
    expected += buffer;
  }
  EXPECT_TRUE(End(job));
  bool closed = false;
  EXPECT_EQ(ui.Received(&closed), expected + Trailer(3, u"Report"));
  EXPECT_TRUE(closed);
}

TEST_F(JobEndTest, TheEndingFollowsTheJobsFinalState) {
  struct Case {
    const char* what;
    DWORD status;
    DWORD totalPages;
    DWORD pagesPrinted;
    std::optional<std::u16string> document;
    bool recordReadable;
    std::string ending;
    bool sentToPrinter;
    std::vector<LogLine> lines;
  } cases[] = {
      {"neither cancelled nor in error", 0, 3, 0, u"Report", true, Trailer(3, u"Report"), true,
       {{"Qv3EndDocPort : PipeSendEnd", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"deleting", JOB_STATUS_DELETING, 3, 0, u"Report", true, kCancelMarker, true,
       {{"Qv3EndDocPort : PipeSendCancel", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"deleted", JOB_STATUS_DELETED, 3, 0, u"Report", true, kCancelMarker, true,
       {{"Qv3EndDocPort : PipeSendCancel", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"restarting", JOB_STATUS_RESTART, 3, 0, u"Report", true, kCancelMarker, true,
       {{"Qv3EndDocPort : PipeSendCancel", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"in error", JOB_STATUS_ERROR, 3, 0, u"Report", true, "", false, {kCloseStart, kClosed, kEnd}},
      {"deleting and in error", JOB_STATUS_DELETING | JOB_STATUS_ERROR, 3, 0, u"Report", true, kCancelMarker, true,
       {{"Qv3EndDocPort : PipeSendCancel", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"no total, 5 printed", 0, 0, 5, u"Report", true, Trailer(5, u"Report"), true,
       {{"Qv3EndDocPort : PipeSendEnd", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"no pages at all", 0, 0, 0, u"Report", true, Trailer(0, u"Report"), true,
       {{"Qv3EndDocPort : PipeSendEnd", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"no document name", 0, 2, 0, std::nullopt, true, Trailer(2, u""), true,
       {{"Qv3EndDocPort : PipeSendEnd", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
      {"record unreadable", JOB_STATUS_DELETING, 3, 0, u"Report", false, Trailer(0, u""), true,
       {{"Qv3EndDocPort : PipeSendEnd", "TRUE", ""}, kCloseStart, kClosed, kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SYSTEMTIME clock = FreshLocalTime();
    PlatformTestSetClock(&clock, 0);
    AddJob(c.document);
    InstallProbe();
    TestUi& ui = StartUi(NamesAt(clock), UiBehaviour::kNormal);
    JobThread job;
    ASSERT_TRUE(Start(job));
    EXPECT_TRUE(Write(job, "data"));

    FakeSpoolerSetStatus(kJobId, c.status);
    FakeSpoolerSetPages(kJobId, c.totalPages, c.pagesPrinted);
    if (!c.recordReadable) FakeSpoolerFailRecordReads(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(End(job));
    FakeSpoolerFailRecordReads(0);

    bool closed = false;
    EXPECT_EQ(ui.Received(&closed), "data" + c.ending);
    EXPECT_TRUE(closed);
    std::vector<DWORD> sent;
    if (c.sentToPrinter) sent.push_back(JOB_CONTROL_SENT_TO_PRINTER);
    EXPECT_EQ(FakeSpoolerCommands(kJobId), sent);
    std::vector<LogLine> lines = LinesOfLastStart();
    ASSERT_GE(lines.size(), 1u);
    EXPECT_EQ(std::vector<LogLine>(lines.begin() + 1, lines.end()), c.lines);
    ExpectPortFree();
    EXPECT_EQ(port()->hPipe, INVALID_HANDLE_VALUE);
  }
}

TEST_F(JobEndTest, TheReadyMutexIsGivenBackOnTheJobsThread) {
  InstallProbe();
  StartUi(names(), UiBehaviour::kNormal);
  HANDLE ready = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, names().ready.c_str());
  ASSERT_NE(ready, nullptr);
  JobThread job;
  ASSERT_TRUE(Start(job));
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // the job holds it
  EXPECT_TRUE(End(job));
  EXPECT_EQ(WaitForSingleObject(ready, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  ReleaseMutex(ready);
  CloseHandle(ready);
}

TEST_F(JobEndTest, AJobTheSpoolerForgotIsStillReleasedButGetsNoEnding) {
  JobThread job;
  TestUi& ui = StartRelayed(job);
  EXPECT_TRUE(Write(job, "data"));
  FakeSpoolerRemoveJob(kJobId);

  DWORD error = 0;
  EXPECT_FALSE(End(job, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  bool closed = false;
  EXPECT_EQ(ui.Received(&closed), "data");
  EXPECT_TRUE(closed);
  std::vector<LogLine> lines = LinesOfLastStart();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), (LogLine{"Qv3EndDocPort:GetJob", "FALSE", ""}));
  EXPECT_TRUE(FakeSpoolerCommands(kJobId).empty());
  ExpectPortFree();

  // The port relays its next job.
  SYSTEMTIME clock = FreshLocalTime();
  PlatformTestSetClock(&clock, 0);
  AddJob(u"Next");
  FakeSpoolerSetPages(kJobId, 0, 0);
  TestUi& next = StartUi(NamesAt(clock), UiBehaviour::kNormal);
  EXPECT_TRUE(Start(job));
  EXPECT_EQ(LinesOfLastStart(), (std::vector<LogLine>{{"-- Document", "", "Next"}}));
  EXPECT_TRUE(End(job));
  EXPECT_EQ(next.Received(), Trailer(0, u"Next"));
}

// The spooler may shut the monitor down while a port is still in its job: the job's
// printer is closed with the port list.
TEST_F(JobEndTest, ShutdownClosesThePrinterOfAJobStillInProgress) {
  FakeSpoolerSetStatus(kJobId, JOB_STATUS_DELETING);  // accepted without a UI program
  JobThread job;
  ASSERT_TRUE(Start(job));
  ASSERT_EQ(FakeSpoolerOpenPrinters(), 1);
  FreePortList(port()->monitor);  // the port records' part of Shutdown
  EXPECT_EQ(FakeSpoolerOpenPrinters(), 0);
}

TEST_F(JobEndTest, AnEndWithoutAJobDoesNothing) {
  JobThread job;
  EXPECT_TRUE(End(job));
  EXPECT_TRUE(RelayLines().empty());
  EXPECT_TRUE(FakeSpoolerCommands(kJobId).empty());
}

TEST_F(JobEndTest, WritesForAVanishedJobFailWithoutTouchingThePipe) {
  JobThread job;
  TestUi& ui = StartRelayed(job);
  FakeSpoolerRemoveJob(kJobId);
  DWORD error = 0;
  EXPECT_FALSE(Write(job, "lost", nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LinesOfLastStart().back(), (LogLine{"Qv3WritePort : GetJob", "FALSE", ""}));
  EXPECT_FALSE(End(job));
  EXPECT_EQ(ui.Received(), "");
}

TEST_F(JobEndTest, WritesIntoAPipeTheUiClosedFailWithThePlatformError) {
  JobThread job;
  TestUi& ui = StartRelayed(job, UiBehaviour::kHangUpAfterConnect);
  ui.Received();  // the stand-in has hung up
  DWORD error = 0;
  EXPECT_FALSE(Write(job, "data", nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(LinesOfLastStart().back(), (LogLine{"Qv3WritePort : NamedPipeSendData", "FALSE", "ErrorCode:232"}));

  // The end still closes everything down and tells the spooler the job was sent.
  EXPECT_TRUE(End(job));
  std::vector<LogLine> lines = LinesOfLastStart();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<LogLine>(lines.end() - 5, lines.end()),
            (std::vector<LogLine>{{"PipeSendEnd : NamedPipeSendData-EndType", "FALSE", "ErrorCode:232"},
                                  {"Qv3EndDocPort : PipeSendEnd", "FALSE", ""},
                                  kCloseStart,
                                  kClosed,
                                  kEnd}));
  EXPECT_EQ(FakeSpoolerCommands(kJobId), std::vector<DWORD>{JOB_CONTROL_SENT_TO_PRINTER});
  ExpectPortFree();
}

}  // namespace
}  // namespace hcy::test
