// The job engine driving jobs through the test monitor's ports.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform_test.h"
#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"

namespace {

using namespace hcy::test;

// The TokenUser SID of a token.
std::vector<BYTE> SidOf(HANDLE token) {
  // The first call passes no buffer, so it fails by design and only reports the size needed. Its
  // result is therefore ignored, and a size still at zero is what marks a real failure, such as a
  // bad handle.
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  // An empty vector stands for failure, so a caller can compare results with == without a separate
  // error path.
  if (!bytes || !GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes)) return {};
  PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  // User.Sid points into info, which is freed on return, so the SID's bytes are copied out. Two
  // SIDs can then be compared byte by byte after their tokens are closed.
  return std::vector<BYTE>(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
}

// A step hook that notes every step and runs an action on it.
struct Steps {
  using Action = std::function<void(DWORD jobId, SpoolerJobStep step, DWORD writeCount)>;
  // Without an action the object only records the steps.
  explicit Steps(Action a = nullptr) : action(std::move(a)) {}

  // Static because the request takes a plain function pointer; the object comes back through
  // context. The step is recorded under the lock, but the action runs after the guard's scope has
  // ended, so an action that calls back into the spooler or takes long does not hold the lock.
  static void Hook(void* context, DWORD jobId, SpoolerJobStep step, DWORD writeCount) {
    auto* steps = static_cast<Steps*>(context);
    {
      std::lock_guard<std::mutex> guard(steps->lock);
      steps->seen.emplace_back(step, writeCount);
    }
    if (steps->action) steps->action(jobId, step, writeCount);
  }
  // The request keeps a bare pointer to this object, so the Steps must outlive the job's last
  // step. The tests declare it before the request and wait for the job before it goes out of
  // scope.
  void Attach(SpoolerJobRequest* request) {
    request->stepHook = Hook;
    request->stepContext = this;
  }

  Action action;
  std::mutex lock;
  // Pairs of step and writes made so far, in the order the hook was called. A test may read it
  // without the lock only once the job has ended.
  std::vector<std::pair<SpoolerJobStep, DWORD>> seen;
};

// Sends `command` to a job the way a monitor would, through its own printer handle.
BOOL SendCommand(DWORD jobId, DWORD command) {
  // A null printer name opens the local print server rather than a printer, so the job is picked
  // by its id alone and the caller need not know its printer.
  HANDLE server = nullptr;
  if (!OpenPrinterW(nullptr, &server, nullptr)) return FALSE;
  // Level 0 with no job data changes none of the job's settings and passes on just the command.
  BOOL sent = SetJobW(server, jobId, 0, nullptr, command);
  ClosePrinter(server);
  return sent;
}

// Any failure to read the attributes counts as "no file", not only a missing one.
bool SpoolFileExists(const SpoolerJobResult& result) {
  return GetFileAttributesW(result.spoolFile) != INVALID_FILE_ATTRIBUTES;
}

// The calls of a job on an open port, and of the job that opened it.
const DWORD kDocumentCalls = SPOOLER_CALLED_START_DOC | SPOOLER_CALLED_WRITE | SPOOLER_CALLED_END_DOC;
// Compared with == on result.calls, so these masks also prove that no other call, such as
// ClosePort, was made for the job.
const DWORD kOpeningCalls = SPOOLER_CALLED_OPEN_PORT | kDocumentCalls;

TEST_F(JobTest, DrivesEachJobThroughItsPortInOrderAsItsUserWithEveryByte) {
  HANDLE own = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own));
  const std::vector<BYTE> ownSid = SidOf(own);
  CloseHandle(own);
  HANDLE nobody = nullptr;
  // A host without this account skips the test here, before any job is submitted or any permission
  // changed.
  if (!PlatformTokenForUser("nobody", &nobody)) GTEST_SKIP() << "no account \"nobody\"";
  const std::vector<BYTE> nobodySid = SidOf(nobody);
  CloseHandle(nobody);

  // One job from a buffer as this process's account, one from a host file as "nobody",
  // both on P1: back to back. 10000 bytes in buffers of 4096.
  const std::vector<BYTE> data = Pattern(10000);
  // The host file is read with the rights of the job's account: "nobody" must reach it.
  std::filesystem::permissions(root_.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
  const std::string hostFile = root_.At("input.prn");
  std::ofstream(hostFile, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                  static_cast<std::streamsize>(data.size()));
  SpoolerJobRequest fromBuffer = Request(u"Printer One", data);
  fromBuffer.bufferBytes = 4096;
  // A request may not carry both a buffer and a host file, so the file job starts from an empty
  // buffer.
  const std::vector<BYTE> none;
  // The lower-case name must find the same printer as "Printer One", and the monitor must be given
  // the spelling that the job used.
  SpoolerJobRequest fromFile = Request(u"printer one", none);
  fromFile.hostFile = hostFile.c_str();
  fromFile.user = u"nobody";
  fromFile.bufferBytes = 4096;
  DWORD ids[2] = {};
  ASSERT_TRUE(SpoolerTestSubmitJob(&fromBuffer, &ids[0]));
  ASSERT_TRUE(SpoolerTestSubmitJob(&fromFile, &ids[1])) << GetLastError();
  const std::vector<BYTE>* sids[2] = {&ownSid, &nobodySid};

  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    SpoolerJobResult result{};
    ASSERT_TRUE(SpoolerWaitJob(ids[j], 10000, &result));
    // The first job opens the port; the second runs on the same handle.
    EXPECT_EQ(result.calls, j == 0 ? kOpeningCalls : kDocumentCalls);
    EXPECT_TRUE(result.openPortResult);
    EXPECT_TRUE(result.startDocResult);
    EXPECT_TRUE(result.endDocResult);
    EXPECT_EQ(result.bytesSpooled, 10000u);
    EXPECT_EQ(result.bytesAccepted, 10000u);
    // 4096 + 4096 + 1808 = 10000, so three buffers, the last one short.
    EXPECT_EQ(result.writeCalls, 3u);
    EXPECT_EQ(result.writeFailures, 0u);
    EXPECT_EQ(result.engineError, 0u);
    EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
    // The spool file must already be gone when the wait returns, not at some later time.
    EXPECT_FALSE(SpoolFileExists(result));

    // This guard ends with each pass, so the next SpoolerWaitJob does not run with the probe
    // locked, and the guard after the loop can take the mutex, which is not recursive.
    std::lock_guard<std::mutex> guard(Probe().lock);
    const ObservedJob* job = FindObservedJob(ids[j]);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->printer, j == 0 ? u"Printer One" : u"printer one");
    EXPECT_EQ(job->level, 1u);
    EXPECT_EQ(job->document, std::optional<std::u16string>(u"Report"));
    EXPECT_TRUE(job->outputFileNull);
    EXPECT_EQ(job->datatype, u"RAW");
    EXPECT_EQ(job->statusAtStart, JOB_STATUS_PRINTING);
    EXPECT_TRUE(job->data == data);
  }

  // The port was opened once, on the port's worker thread (not the test's) as the spooler
  // itself; its jobs ran one after the other on that handle, each call on the same thread
  // while it impersonated the job's user. The port stays open until the spooler stops.
  const std::vector<std::string> order = {"StartDocPort", "WritePort", "WritePort", "WritePort", "EndDocPort"};
  const DWORD offered[] = {4096, 4096, 1808};
  std::lock_guard<std::mutex> guard(Probe().lock);
  const auto& calls = Probe().calls;
  // One OpenPort and five calls for each of the two jobs: 11 in all. This must hold before the
  // loop below, which indexes by position.
  ASSERT_EQ(calls.size(), 1 + 2 * order.size());
  EXPECT_EQ(calls[0].operation, "OpenPort");
  EXPECT_EQ(calls[0].port, u"P1:");
  // An empty SID means that the call was made without impersonating a user.
  EXPECT_TRUE(calls[0].userSid.empty());
  for (size_t i = 1; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    // Index 0 is OpenPort, so the jobs' calls start at 1 in groups of five. Call 7, for example,
    // gives j = 6 / 5 = 1 and step = 6 % 5 = 1: the second job's first WritePort.
    size_t j = (i - 1) / order.size();
    size_t step = (i - 1) % order.size();
    EXPECT_EQ(calls[i].operation, order[step]);
    EXPECT_EQ(calls[i].port, u"P1:");
    EXPECT_EQ(calls[i].handle, calls[0].handle);
    EXPECT_EQ(calls[i].jobId, ids[j]);
    EXPECT_EQ(calls[i].thread, calls[0].thread);
    EXPECT_NE(calls[i].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[i].userSid, *sids[j]);
    if (order[step] == "WritePort") {
      // Step 0 is StartDocPort, so WritePort steps 1 to 3 map to offered[0] to offered[2].
      EXPECT_EQ(calls[i].bytes, offered[step - 1]);
    }
  }
}

TEST_F(JobTest, PortsRunTheirJobsAtTheSameTime) {
  // Each StartDocPort waits until both ports are in a document: only parallel ports meet.
  SetMonitorBehaviour(u"TestOverlap", 2);
  const std::vector<BYTE> data = Pattern(100);
  DWORD ids[2] = {};
  SpoolerJobRequest one = Request(u"Printer One", data);
  SpoolerJobRequest two = Request(u"Printer Two", data);
  // The first job waits for the second to be spooled, so the rendezvous measures the
  // ports alone and not the time spooling takes.
  one.stepHook = JobGate::Hook;
  one.stepContext = &startGate_;
  ASSERT_TRUE(SpoolerTestSubmitJob(&one, &ids[0]));
  ASSERT_TRUE(SpoolerTestSubmitJob(&two, &ids[1]));
  // The release must come after the second submit. Earlier, the first job could already be waiting
  // in StartDocPort while the second was still being spooled.
  startGate_.Release();
  for (DWORD id : ids) ASSERT_TRUE(SpoolerWaitJob(id, 10000, nullptr));
  std::lock_guard<std::mutex> guard(Probe().lock);
  for (DWORD id : ids) {
    const ObservedJob* job = FindObservedJob(id);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->overlapMet) << hcy::Narrow(job->port);
  }
}

TEST_F(JobTest, OffersTheRestOfABufferThatThePortTookInPart) {
  SetMonitorBehaviour(u"TestWriteLimit", 300);
  const std::vector<BYTE> data = Pattern(2500);
  SpoolerJobRequest request = Request(u"Printer One", data);
  request.bufferBytes = 1000;
  SpoolerJobResult result = Run(request);
  EXPECT_EQ(result.bytesAccepted, 2500u);
  // The port takes at most 300 bytes a call. A full buffer of 1000 needs four calls (300, 300,
  // 300, 100) and the last 500 bytes need two (300, 200): 4 + 4 + 2 = 10.
  EXPECT_EQ(result.writeCalls, 10u);
  std::lock_guard<std::mutex> guard(Probe().lock);
  std::vector<DWORD> offered;
  for (const auto& call : Probe().calls) {
    if (call.operation == "WritePort") offered.push_back(call.bytes);
  }
  // Each entry is what was offered, not what was taken. The rest of a buffer goes out alone and is
  // never topped up from the next one, hence 100 followed by 1000.
  EXPECT_EQ(offered, (std::vector<DWORD>{1000, 700, 400, 100, 1000, 700, 400, 100, 500, 200}));
  const ObservedJob* job = FindObservedJob(result.jobId);
  ASSERT_NE(job, nullptr);
  EXPECT_TRUE(job->data == data);
}

TEST_F(JobTest, TheSpoolFileIsReadInLargeBlocksAndOfferedInBuffersAsBefore) {
  // The engine reads blocks of about 1 MiB, a whole number of buffers each.
  constexpr size_t kBlock = 1u << 20;
  struct Case {
    DWORD bufferBytes;
    size_t fileBytes;
  };
  // The sizes fall on and around a block's edge. 3000 does not divide 1 MiB, which lies between
  // 349 and 350 such buffers, so a block of whole buffers cannot be exactly 1 MiB there; a block
  // cut at 1 MiB would show up as a short buffer in the middle of the job.
  const Case cases[] = {
      {4096, 0},          {4096, 1},          {4096, kBlock - 1},       {4096, kBlock},
      {4096, kBlock + 1}, {3000, kBlock + 1}, {4096, 3 * kBlock + 123}, {3000, 2 * 1050000},
  };
  // Only the spooler's own file calls count: between StartDocPort and EndDocPort they are
  // the reads of the spool file.
  ASSERT_TRUE(PlatformTestWatchCallsFrom(reinterpret_cast<const void*>(&SpoolerTestSubmitJob)));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bufferBytes) + " byte buffers, " + std::to_string(c.fileBytes) + " bytes");
    // The checks below go through every recorded WritePort, so the calls of the case before must
    // be cleared first.
    hcy::test::ResetProbe();
    ULONGLONG readsAtStart = 0;
    ULONGLONG reads = 0;
    // The two steps bracket the data phase, and the difference of the counts leaves out file calls
    // made while spooling. The hook writes to locals of this pass, which are read only after Run
    // has returned.
    Steps steps([&](DWORD, SpoolerJobStep step, DWORD) {
      if (step == SPOOLER_STEP_AFTER_START_DOC) readsAtStart = PlatformTestCallCount(PLATFORM_CALLS_FILE);
      if (step == SPOOLER_STEP_BEFORE_END_DOC) reads = PlatformTestCallCount(PLATFORM_CALLS_FILE) - readsAtStart;
    });
    const std::vector<BYTE> data = Pattern(c.fileBytes);
    SpoolerJobRequest request = Request(u"Printer One", data);
    request.bufferBytes = c.bufferBytes;
    steps.Attach(&request);
    SpoolerJobResult result = Run(request);
    EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
    // The extra two leave room for a partial last block and a read that finds the end of the file.
    // For 4096 byte buffers and kBlock + 1 bytes the limit is 1 + 2 = 3, where a read for each
    // buffer would take 257.
    EXPECT_LE(reads, c.fileBytes / kBlock + 2);

    // Full buffers first, then the remainder if there is one: kBlock - 1 bytes in buffers of 4096
    // give 255 full ones and one of 4095. An empty file gives an empty list, so WritePort must not
    // be called at all, yet the job still completes.
    std::vector<DWORD> expected(c.fileBytes / c.bufferBytes, c.bufferBytes);
    if (c.fileBytes % c.bufferBytes) expected.push_back(static_cast<DWORD>(c.fileBytes % c.bufferBytes));
    std::lock_guard<std::mutex> guard(Probe().lock);
    std::vector<DWORD> offered;
    for (const auto& call : Probe().calls) {
      if (call.operation == "WritePort") offered.push_back(call.bytes);
    }
    EXPECT_EQ(offered, expected);
    const ObservedJob* job = FindObservedJob(result.jobId);
    ASSERT_NE(job, nullptr);
    EXPECT_TRUE(job->data == data);
  }
  PlatformTestWatchCallsFrom(nullptr);
}

TEST_F(JobTest, AFailingWritePortStopsTheDataAndStillEndsTheDocument) {
  SetMonitorBehaviour(u"TestWriteFailAt", 2);
  SetMonitorBehaviour(u"TestWriteError", ERROR_NO_DATA);
  const std::vector<BYTE> data = Pattern(3000);
  SpoolerJobRequest request = Request(u"Printer One", data);
  request.bufferBytes = 1000;
  SpoolerJobResult result = Run(request);
  // The failed call counts as a write too. The first buffer was accepted, the second refused, and
  // the third never offered, which leaves 1000 bytes accepted.
  EXPECT_EQ(result.writeCalls, 2u);
  EXPECT_EQ(result.writeFailures, 1u);
  EXPECT_EQ(result.writeLastError, static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(result.bytesAccepted, 1000u);
  EXPECT_EQ(result.calls, kOpeningCalls);
  EXPECT_TRUE(result.endDocResult);
  // Only the error bit is required here; other status bits may be set beside it.
  EXPECT_TRUE(result.status & JOB_STATUS_ERROR);
  EXPECT_EQ(CallsOf(result.jobId, u"P1:"),
            (std::vector<std::string>{"OpenPort", "StartDocPort", "WritePort", "WritePort", "EndDocPort"}));
}

TEST_F(JobTest, AFailedStartDocPortEndsTheJobAndKeepsThePortOpen) {
  SetMonitorBehaviour(u"TestStartDocError", ERROR_ACCESS_DENIED);
  const std::vector<BYTE> pattern = Pattern(100);
  SpoolerJobResult result = Run(Request(u"Printer One", pattern));
  EXPECT_FALSE(result.startDocResult);
  EXPECT_EQ(result.startDocError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // No EndDocPort: a document that never started is not ended, unlike one whose WritePort failed.
  EXPECT_EQ(result.calls, SPOOLER_CALLED_OPEN_PORT | SPOOLER_CALLED_START_DOC);
  EXPECT_EQ(result.status, JOB_STATUS_ERROR);
  EXPECT_EQ(CallsOf(result.jobId, u"P1:"), (std::vector<std::string>{"OpenPort", "StartDocPort"}));
  std::lock_guard<std::mutex> guard(Probe().lock);
  EXPECT_EQ(Probe().openHandles, 1);
}

TEST_F(JobTest, ACancelOrRestartMidJobStopsTheDataAtTheNextBuffer) {
  struct Case {
    DWORD command;
    DWORD status;
  };
  const Case cases[] = {
      {JOB_CONTROL_CANCEL, JOB_STATUS_DELETING | JOB_STATUS_DELETED},
      {JOB_CONTROL_DELETE, JOB_STATUS_DELETING | JOB_STATUS_DELETED},
      {JOB_CONTROL_RESTART, JOB_STATUS_RESTART},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Steps steps([&](DWORD id, SpoolerJobStep step, DWORD writes) {
      // The test on writes sends the command once, between the first and second buffer, so exactly
      // 1000 of the 4000 bytes reach the port.
      if (step == SPOOLER_STEP_AFTER_WRITE && writes == 1) SendCommand(id, c.command);
    });
    const std::vector<BYTE> pattern = Pattern(4000);
    SpoolerJobRequest request = Request(u"Printer One", pattern);
    request.bufferBytes = 1000;
    steps.Attach(&request);
    SpoolerJobResult result = Run(request);
    EXPECT_EQ(result.writeCalls, 1u);
    EXPECT_EQ(result.bytesAccepted, 1000u);
    // The address comparison singles out the first case, whose job opens the port. The later cases
    // run on the handle it left open, so reordering the table is fine but running a job before it
    // is not.
    EXPECT_EQ(result.calls, &c == &cases[0] ? kOpeningCalls : kDocumentCalls);
    EXPECT_EQ(result.status, c.status);
    DWORD commands[4] = {};
    // There is room for four commands, so a command recorded twice would change the count instead
    // of being cut off.
    ASSERT_EQ(SpoolerTestJobCommands(result.jobId, commands, 4), 1u);
    EXPECT_EQ(commands[0], c.command);
  }
}

TEST_F(JobTest, TheStepHookRunsAtFixedPointsAndCanChangeTheJob) {
  Steps plain;
  const std::vector<BYTE> pattern = Pattern(2000);
  SpoolerJobRequest request = Request(u"Printer One", pattern);
  request.bufferBytes = 1000;
  plain.Attach(&request);
  Run(request);
  // Read without the lock because the job has ended. AFTER_WRITE carries the count including the
  // write just made, and BEFORE_END_DOC repeats the final count.
  EXPECT_EQ(plain.seen, (std::vector<std::pair<SpoolerJobStep, DWORD>>{{SPOOLER_STEP_BEFORE_START_DOC, 0},
                                                                         {SPOOLER_STEP_AFTER_START_DOC, 0},
                                                                         {SPOOLER_STEP_AFTER_WRITE, 1},
                                                                         {SPOOLER_STEP_AFTER_WRITE, 2},
                                                                         {SPOOLER_STEP_BEFORE_END_DOC, 2}}));

  // A job marked deleting before StartDocPort: the monitor sees the mark, no data follows,
  // and the document is still ended.
  Steps deleting([](DWORD id, SpoolerJobStep step, DWORD) {
    if (step == SPOOLER_STEP_BEFORE_START_DOC) SpoolerTestSetJobStatus(id, JOB_STATUS_PRINTING | JOB_STATUS_DELETING);
    // Set at the last step before EndDocPort, the page counts must still reach the result: 0 as
    // the total and 5 as printed.
    if (step == SPOOLER_STEP_BEFORE_END_DOC) SpoolerTestSetJobPages(id, 0, 5);
  });
  deleting.Attach(&request);
  SpoolerJobResult result = Run(request);
  EXPECT_EQ(result.writeCalls, 0u);
  // The port was already open from the plain job above, so neither OpenPort nor WritePort is among
  // the calls.
  EXPECT_EQ(result.calls, kDocumentCalls & ~SPOOLER_CALLED_WRITE);
  EXPECT_EQ(result.status, JOB_STATUS_DELETING | JOB_STATUS_DELETED);
  EXPECT_EQ(result.totalPages, 0u);
  EXPECT_EQ(result.pagesPrinted, 5u);
  std::lock_guard<std::mutex> guard(Probe().lock);
  const ObservedJob* job = FindObservedJob(result.jobId);
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->statusAtStart, JOB_STATUS_PRINTING | JOB_STATUS_DELETING);
}

TEST_F(JobTest, APausedJobHoldsItsDataUntilItIsResumed) {
  Steps steps([](DWORD id, SpoolerJobStep step, DWORD writes) {
    if (step == SPOOLER_STEP_AFTER_WRITE && writes == 1) SendCommand(id, JOB_CONTROL_PAUSE);
  });
  const std::vector<BYTE> pattern = Pattern(3000);
  SpoolerJobRequest request = Request(u"Printer One", pattern);
  request.bufferBytes = 1000;
  steps.Attach(&request);
  DWORD id = 0;
  // Submitted without Run because the test has to act while the job is still unfinished.
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id));
  SpoolerJobResult result{};
  // Not ended while paused: the wait runs out.
  EXPECT_FALSE(SpoolerWaitJob(id, 100, &result));
  EXPECT_LAST_ERROR(ERROR_TIMEOUT);
  EXPECT_EQ(result.writeCalls, 1u);
  EXPECT_TRUE(result.status & JOB_STATUS_PAUSED);
  ASSERT_TRUE(SendCommand(id, JOB_CONTROL_RESUME));
  ASSERT_TRUE(SpoolerWaitJob(id, 10000, &result));
  // One write before the pause and two after it: the job goes on where it stopped and does not
  // send the first buffer again.
  EXPECT_EQ(result.writeCalls, 3u);
  EXPECT_EQ(result.bytesAccepted, 3000u);
}

TEST_F(JobTest, RefusesJobsItCannotTakeAndEndsThoseItCannotDrive) {
  // A printer whose port its monitor no longer lists: the port went while the host was
  // stopped.
  auto listPorts = [](const std::vector<std::u16string>& ports) {
    SpoolerStop();
    std::u16string multi;
    // REG_MULTI_SZ ends each string with a null and the list with one more. {"P1:", "P2:"} becomes
    // 4 + 4 + 1 = 9 characters, and size() counts the embedded nulls, so the whole list is
    // written.
    for (const auto& port : ports) multi += port + u'\0';
    multi += u'\0';
    SetValue(MonitorKey(u"Test"), u"TestPorts", REG_MULTI_SZ, multi.data(), multi.size() * sizeof(WCHAR));
    ASSERT_TRUE(SpoolerStart());
  };
  // The port has to be listed while the printer is added and gone afterwards, so the list is
  // written twice, with a restart each time.
  listPorts({u"P1:", u"P2:", u"NOWHERE:"});
  ASSERT_EQ(AddTestPrinter(u"Stray", u"NOWHERE:"), 0u);
  listPorts({u"P1:", u"P2:"});
  const std::vector<BYTE> pattern = Pattern(10);
  // This job is accepted and then ended by the engine with an error, without a single port call.
  // The cases further down are refused at submission instead.
  SpoolerJobResult stray = Run(Request(u"Stray", pattern));
  EXPECT_EQ(stray.engineError, static_cast<DWORD>(ERROR_UNKNOWN_PORT));
  EXPECT_EQ(stray.calls, 0u);
  EXPECT_EQ(stray.status, JOB_STATUS_ERROR);

  const std::vector<BYTE> data = Pattern(10);
  const std::string missing = root_.At("missing.prn");
  struct Case {
    const char* what;
    std::function<void(SpoolerJobRequest*)> change;
    DWORD error;
  };
  // Each case spoils one thing in an otherwise valid request. "file and buffer" names a file that
  // does not exist but expects ERROR_INVALID_PARAMETER, so the conflict must be found before the
  // file is looked for.
  const Case cases[] = {
      {"unknown printer", [](SpoolerJobRequest* r) { r->printer = u"Nowhere"; }, ERROR_INVALID_PRINTER_NAME},
      {"no printer", [](SpoolerJobRequest* r) { r->printer = nullptr; }, ERROR_INVALID_PARAMETER},
      {"file and buffer", [&](SpoolerJobRequest* r) { r->hostFile = missing.c_str(); }, ERROR_INVALID_PARAMETER},
      {"bytes without a buffer", [](SpoolerJobRequest* r) { r->data = nullptr; }, ERROR_INVALID_PARAMETER},
      {"missing file", [&](SpoolerJobRequest* r) { r->data = nullptr; r->dataBytes = 0; r->hostFile = missing.c_str(); },
       ERROR_FILE_NOT_FOUND},
      {"unknown user", [](SpoolerJobRequest* r) { r->user = u"no-such-account-here"; }, 1332},
  };
  for (const auto& c : cases) {
    SpoolerJobRequest request = Request(u"Printer One", data);
    c.change(&request);
    DWORD id = 0;
    // Cleared so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(SpoolerTestSubmitJob(&request, &id)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  EXPECT_FALSE(SpoolerTestSubmitJob(nullptr, nullptr));
  // Far beyond the ids handed out so far, so no job can have it. An unknown id is a bad parameter,
  // not a timeout, even with a wait of 0.
  EXPECT_FALSE(SpoolerWaitJob(stray.jobId + 100, 0, nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);

  SpoolerStop();
  // The request itself is valid, so the stopped spooler is the only reason left to refuse it.
  SpoolerJobRequest request = Request(u"Printer One", data);
  DWORD id = 0;
  EXPECT_FALSE(SpoolerTestSubmitJob(&request, &id));
  EXPECT_LAST_ERROR(1062u);  // ERROR_SERVICE_NOT_ACTIVE
}

TEST_F(JobTest, KeptSpoolFilesHoldTheJobsBytesAndBuffersDefaultTo64KiB) {
  SpoolerTestKeepSpoolFiles(TRUE);
  const std::vector<BYTE> data = Pattern(70000);
  SpoolerJobResult result = Run(Request(u"Printer One", data));
  // Switched off only after Run has returned, since a finished job's spool file is otherwise
  // deleted by then.
  SpoolerTestKeepSpoolFiles(FALSE);
  EXPECT_EQ(result.writeCalls, 2u);
  {
    std::lock_guard<std::mutex> guard(Probe().lock);
    std::vector<DWORD> offered;
    for (const auto& call : Probe().calls) {
      if (call.operation == "WritePort") offered.push_back(call.bytes);
    }
    // The request leaves bufferBytes unset, so 70000 bytes go out as 65536 and 4464.
    EXPECT_EQ(offered, (std::vector<DWORD>{65536, 70000 - 65536}));
  }
  EXPECT_EQ(hcy::Narrow(result.spoolFile),
            "C:\\Windows\\System32\\spool\\PRINTERS\\" + std::to_string(result.jobId) + ".SPL");
  HANDLE file = CreateFileW(result.spoolFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Larger than the 70000 bytes expected, so surplus bytes at the end of the file would be read
  // too and fail the comparison.
  std::vector<BYTE> spooled(80000);
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(file, spooled.data(), 80000, &got, nullptr));
  CloseHandle(file);
  spooled.resize(got);
  EXPECT_TRUE(spooled == data);
  // Nothing else removes a kept file in this test, so it does so itself.
  DeleteFileW(result.spoolFile);
}

TEST_F(JobTest, StopWaitsForTheRunningJobAndDropsTheQueuedOnes) {
  const std::vector<BYTE> heldData = Pattern(3000);
  SpoolerJobRequest held = Request(u"Printer One", heldData);
  held.bufferBytes = 1000;
  held.stepHook = JobGate::Hook;
  held.stepContext = &writeGate_;
  DWORD running = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&held, &running));
  // The first job must be held inside its document before the second is submitted; both use the
  // same port, so the second can then only queue behind it.
  ASSERT_TRUE(writeGate_.WaitReached());
  const std::vector<BYTE> behindData = Pattern(10);
  SpoolerJobRequest behind = Request(u"Printer One", behindData);
  DWORD queued = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&behind, &queued));

  // SpoolerStop blocks this thread until the running job ends, and that job waits at the gate, so
  // another thread has to open it. The delay gives the stop time to begin first; if the gate
  // opened earlier, the queued job could get its turn.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writeGate_.Release();
  });
  SpoolerStop();
  // A std::thread destroyed while still joinable ends the process, so the join comes before any
  // check that can leave the test.
  releaser.join();
  // The running job ended all its calls before its monitor was shut down; the queued job
  // never reached the port.
  std::lock_guard<std::mutex> guard(Probe().lock);
  ASSERT_EQ(Probe().monitors.size(), 1u);
  EXPECT_TRUE(Probe().monitors[0].shutDown);
  std::vector<std::string> runningCalls;
  for (const auto& call : Probe().calls) {
    EXPECT_NE(call.jobId, queued) << call.operation;
    if (call.jobId == running) runningCalls.push_back(call.operation);
  }
  // All three buffers are written although the stop came after the first steps of the job.
  // ClosePort is recorded under this job's id but OpenPort is not, so the list starts at
  // StartDocPort.
  EXPECT_EQ(runningCalls, (std::vector<std::string>{"StartDocPort", "WritePort", "WritePort", "WritePort",
                                                    "EndDocPort", "ClosePort"}));
}

}  // namespace
