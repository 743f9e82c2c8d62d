// The port handles the spooler holds: a port is opened once, as the spooler itself, and
// serves many jobs until its last printer goes, the port goes, or the spooler stops.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"

namespace {

using namespace hcy::test;

// How often the monitor saw `operation` on `port`.
int CountOf(const std::string& operation, const std::u16string& port) {
  std::lock_guard<std::mutex> guard(Probe().lock);
  int count = 0;
  for (const auto& call : Probe().calls) {
    if (call.operation == operation && call.port == port) ++count;
  }
  return count;
}

int OpenHandles() {
  std::lock_guard<std::mutex> guard(Probe().lock);
  return Probe().openHandles;
}

int SecondOpens() {
  std::lock_guard<std::mutex> guard(Probe().lock);
  return Probe().secondOpens;
}

TEST_F(JobTest, JobsOnAPortShareOneHandleUntilTheSpoolerStops) {
  const std::vector<BYTE> data = Pattern(3000);
  std::vector<SpoolerJobResult> results;
  for (LPCWSTR printer : {u"Printer One", u"Printer Two", u"Printer One", u"printer one", u"Printer Two"}) {
    results.push_back(Run(Request(printer, data)));
  }
  // The first job on each port opened it; no job closed it.
  const bool opens[] = {true, true, false, false, false};
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].status, JOB_STATUS_COMPLETE);
    EXPECT_EQ((results[i].calls & SPOOLER_CALLED_OPEN_PORT) != 0, opens[i]);
    EXPECT_EQ(results[i].calls & SPOOLER_CALLED_CLOSE_PORT, 0u);
    EXPECT_TRUE(results[i].openPortResult);
  }
  {
    std::lock_guard<std::mutex> guard(Probe().lock);
    const void* handles[2] = {};
    for (const auto& call : Probe().calls) {
      SCOPED_TRACE(call.operation);
      ASSERT_NE(call.operation, "ClosePort");
      const void*& handle = handles[call.port == u"P1:" ? 0 : 1];
      if (call.operation == "OpenPort") {
        EXPECT_EQ(handle, nullptr) << "opened twice";
        EXPECT_TRUE(call.userSid.empty()) << "opened as the job's user, not as the spooler";
        handle = call.handle;
      } else {
        EXPECT_EQ(call.handle, handle);
      }
    }
    for (const auto& job : Probe().jobs) EXPECT_TRUE(job.data == data) << job.jobId;
  }
  EXPECT_EQ(OpenHandles(), 2);

  SpoolerStop();
  EXPECT_EQ(CountOf("ClosePort", u"P1:"), 1);
  EXPECT_EQ(CountOf("ClosePort", u"P2:"), 1);
  EXPECT_EQ(OpenHandles(), 0);
  // A started spooler opens the port again for its first job.
  ASSERT_TRUE(SpoolerStart());
  SpoolerJobResult again = Run(Request(u"Printer One", data));
  EXPECT_EQ(again.status, JOB_STATUS_COMPLETE);
  EXPECT_NE(again.calls & SPOOLER_CALLED_OPEN_PORT, 0u);
  EXPECT_EQ(CountOf("OpenPort", u"P1:"), 2);
  EXPECT_EQ(SecondOpens(), 0);
}

// Printers added and deleted while the spooler runs: the first printer on a port opens it,
// the last one deleted closes it, and the ones between change nothing.
TEST_F(JobTest, PrintersOpenAndCloseTheirPort) {
  struct Step {
    const char* what;
    bool add;
    LPCWSTR printer;
    LPCWSTR port;
    int opens;   // OpenPort calls on P1: so far
    int closes;  // ClosePort calls on P1: so far
  };
  const Step steps[] = {
      {"a printer on the unopened port opens it", true, u"Three", u"P1:", 1, 0},
      {"a second printer leaves it open", true, u"Four", u"p1:", 1, 0},
      {"deleting a printer that is not the last", false, u"Three", nullptr, 1, 0},
      {"deleting another", false, u"Printer One", nullptr, 1, 0},
      {"deleting the last", false, u"Four", nullptr, 1, 1},
      {"a printer on the closed port opens it again", true, u"Five", u"P1:", 2, 1},
      {"and its deletion closes it again", false, u"Five", nullptr, 2, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.add) {
      ASSERT_EQ(AddTestPrinter(step.printer, step.port), 0u);
    } else {
      ASSERT_EQ(DeleteTestPrinter(step.printer), 0u);
    }
    EXPECT_EQ(CountOf("OpenPort", u"P1:"), step.opens);
    EXPECT_EQ(CountOf("ClosePort", u"P1:"), step.closes);
  }
  {
    std::lock_guard<std::mutex> guard(Probe().lock);
    for (const auto& call : Probe().calls) EXPECT_TRUE(call.userSid.empty()) << call.operation;
  }
  // The other port was never opened, and its printer's deletion closes nothing.
  ASSERT_EQ(DeleteTestPrinter(u"Printer Two"), 0u);
  EXPECT_EQ(CountOf("OpenPort", u"P2:"), 0);
  EXPECT_EQ(CountOf("ClosePort", u"P2:"), 0);
  EXPECT_EQ(SecondOpens(), 0);
  EXPECT_EQ(OpenHandles(), 0);
}

// The last printer of a port deleted while a job runs on it: the port closes when the job
// has ended its document, not before.
TEST_F(JobTest, ThePortOfAPrinterDeletedDuringAJobClosesAtTheJobsEnd) {
  const std::vector<BYTE> data = Pattern(3000);
  SpoolerJobRequest request = Request(u"Printer One", data);
  request.bufferBytes = 1000;
  request.stepHook = JobGate::Hook;
  request.stepContext = &writeGate_;
  DWORD id = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id));
  ASSERT_TRUE(writeGate_.WaitReached());
  ASSERT_EQ(DeleteTestPrinter(u"Printer One"), 0u);
  EXPECT_EQ(CountOf("ClosePort", u"P1:"), 0);
  writeGate_.Release();
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  EXPECT_EQ(result.calls, SPOOLER_CALLED_OPEN_PORT | SPOOLER_CALLED_START_DOC | SPOOLER_CALLED_WRITE |
                              SPOOLER_CALLED_END_DOC | SPOOLER_CALLED_CLOSE_PORT);
  EXPECT_TRUE(result.closePortResult);
  EXPECT_EQ(result.bytesAccepted, 3000u);
  EXPECT_EQ(CallsOf(id, u"P1:"), (std::vector<std::string>{"OpenPort", "StartDocPort", "WritePort", "WritePort",
                                                           "WritePort", "EndDocPort", "ClosePort"}));
  EXPECT_EQ(OpenHandles(), 0);
}

// A printer added back during the job keeps the port open past it.
TEST_F(JobTest, APrinterAddedBackDuringTheJobKeepsThePortOpen) {
  const std::vector<BYTE> data = Pattern(3000);
  SpoolerJobRequest request = Request(u"Printer One", data);
  request.bufferBytes = 1000;
  request.stepHook = JobGate::Hook;
  request.stepContext = &writeGate_;
  DWORD id = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id));
  ASSERT_TRUE(writeGate_.WaitReached());
  ASSERT_EQ(DeleteTestPrinter(u"Printer One"), 0u);
  ASSERT_EQ(AddTestPrinter(u"Printer Again", u"P1:"), 0u);
  writeGate_.Release();
  SpoolerJobResult result{};
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  EXPECT_EQ(result.calls & SPOOLER_CALLED_CLOSE_PORT, 0u);
  SpoolerJobResult next = Run(Request(u"Printer Again", data));
  EXPECT_EQ(next.status, JOB_STATUS_COMPLETE);
  EXPECT_EQ(next.calls & SPOOLER_CALLED_OPEN_PORT, 0u);
  EXPECT_EQ(CountOf("OpenPort", u"P1:"), 1);
  EXPECT_EQ(CountOf("ClosePort", u"P1:"), 0);
}

// A port whose open fails fails the job that needed it, which reports OpenPort's error,
// and the next job opens it again; an open that failed when a printer was added is left to
// the first job.
TEST_F(JobTest, APortThatFailedToOpenIsOpenedAgainByTheNextJob) {
  struct Case {
    const char* what;
    bool failWhenAdded;
  };
  const Case cases[] = {{"failed at a job", false}, {"failed when a printer was added", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetMonitorBehaviour(u"TestOpenFailures", 1);
    SetMonitorBehaviour(u"TestOpenError", ERROR_ACCESS_DENIED);
    ResetProbe();
    const std::vector<BYTE> data = Pattern(2000);
    if (c.failWhenAdded) {
      ASSERT_EQ(AddTestPrinter(u"Added", u"P1:"), 0u);
      EXPECT_EQ(CountOf("OpenPort", u"P1:"), 1);
      EXPECT_EQ(OpenHandles(), 0);
      ASSERT_EQ(DeleteTestPrinter(u"Added"), 0u);
    } else {
      SpoolerJobResult failed = Run(Request(u"Printer One", data));
      EXPECT_EQ(failed.calls, SPOOLER_CALLED_OPEN_PORT);
      EXPECT_FALSE(failed.openPortResult);
      EXPECT_EQ(failed.openPortError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
      EXPECT_EQ(failed.status, JOB_STATUS_ERROR);
    }
    SpoolerJobResult next = Run(Request(u"Printer One", data));
    EXPECT_EQ(next.calls, SPOOLER_CALLED_OPEN_PORT | SPOOLER_CALLED_START_DOC | SPOOLER_CALLED_WRITE |
                              SPOOLER_CALLED_END_DOC);
    EXPECT_TRUE(next.openPortResult);
    EXPECT_EQ(next.status, JOB_STATUS_COMPLETE);
    EXPECT_EQ(CountOf("OpenPort", u"P1:"), 2);
    EXPECT_EQ(OpenHandles(), 1);
    std::lock_guard<std::mutex> guard(Probe().lock);
    const ObservedJob* job = FindObservedJob(next.jobId);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->data == data);
  }
}

}  // namespace
