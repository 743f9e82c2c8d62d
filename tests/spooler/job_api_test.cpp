// What a monitor sees of a job: GetJobW, SetJobW, job ids, and the impersonation calls.
#include <gtest/gtest.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"

namespace {

using namespace hcy::test;

// The size a string takes in a record's buffer, terminator included: u"RAW" is (3 + 1) * 2 = 8
// bytes.
size_t Bytes(const std::u16string& text) { return (text.size() + 1) * sizeof(WCHAR); }

// The name of the account this process runs as.
std::u16string OwnAccount() {
  // getpwuid returns null for a uid without an account entry; the number itself then serves as the
  // name. The entry lies in storage the C library reuses, so the name is copied out at once.
  const struct passwd* entry = getpwuid(geteuid());
  return hcy::Wide(entry ? entry->pw_name : std::to_string(geteuid()));
}

// A job held before StartDocPort, while it is printing, and printer handles to reach it.
class LiveJobTest : public JobTest {
 protected:
  void SetUp() override {
    JobTest::SetUp();
    // A fatal assertion inside Hold() returns only from Hold(), but googletest still skips the
    // test body because of it. TearDown runs even then, so it must cope with handles that were
    // never opened.
    Hold(u"Report");
  }
  void TearDown() override {
    // Both gates are opened before the base class tears down, so that no job is left waiting at
    // one. A test may have released its gate already, so Release() is called twice in some runs.
    gate_.Release();
    later_.Release();
    for (HANDLE handle : {one_, two_, server_}) {
      if (handle) ClosePrinter(handle);
    }
    JobTest::TearDown();
  }

  void Hold(LPCWSTR document) {
    const std::vector<BYTE> pattern = Pattern(100);
    SpoolerJobRequest request = Request(u"Printer One", pattern);
    request.document = document;
    request.stepHook = JobGate::Hook;
    // The gate is a member and not a local, because the job goes on using it after Hold() has
    // returned.
    request.stepContext = &gate_;
    ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id_));
    // From here on the job is known to be waiting at the gate, so the tests see a job that is
    // printing and cannot end under them.
    ASSERT_TRUE(gate_.WaitReached());
    WCHAR one[] = u"Printer One";
    WCHAR two[] = u"Printer Two";
    ASSERT_TRUE(OpenPrinterW(one, &one_, nullptr));
    ASSERT_TRUE(OpenPrinterW(two, &two_, nullptr));
    // The three handles differ in reach: the job's own printer, a printer it does not belong to,
    // and the server, which reaches the jobs of all printers.
    ASSERT_TRUE(OpenPrinterW(nullptr, &server_, nullptr));
  }

  JobGate gate_{SPOOLER_STEP_BEFORE_START_DOC};
  JobGate later_{SPOOLER_STEP_BEFORE_START_DOC};  // for a second job
  DWORD id_ = 0;
  HANDLE one_ = nullptr;
  HANDLE two_ = nullptr;
  HANDLE server_ = nullptr;
};

TEST_F(LiveJobTest, GetJobPacksTheRecordAndItsStringsAtTheSizeItAsksFor) {
  // Gives the page counts values that differ from each other, so that a mix-up of TotalPages and
  // PagesPrinted would show below.
  ASSERT_TRUE(SpoolerTestSetJobPages(id_, 3, 1));
  SYSTEMTIME now{};
  GetSystemTime(&now);

  DWORD needed = 0;
  SetLastError(0);
  EXPECT_FALSE(GetJobW(one_, id_, 1, nullptr, 0, &needed));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // The strings, in the order of the record's members: printer, user (the job was
  // submitted for this process's own account), document, data type.
  const std::vector<std::u16string> strings = {u"Printer One", OwnAccount(), u"Report", u"RAW"};
  // The exact size is the record plus each string with its terminator: 24 bytes for "Printer One",
  // 14 for "Report", 8 for "RAW", and whatever the account name takes. Null members such as
  // pMachineName add nothing.
  size_t expected = sizeof(JOB_INFO_1W);
  for (const auto& text : strings) expected += Bytes(text);
  ASSERT_EQ(needed, expected);

  // One byte short: refused, the buffer untouched.
  std::vector<BYTE> buffer(needed + 32, 0xCD);
  DWORD again = 0;
  EXPECT_FALSE(GetJobW(one_, id_, 1, buffer.data(), needed - 1, &again));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(again, needed);
  EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xCD), static_cast<long>(buffer.size()));

  // The layout must not depend on the room offered. With 32 bytes to spare the strings still
  // follow the record directly, whereas the strings EnumPrintersW returns are placed to finish at
  // the buffer's end.
  for (DWORD size : {needed, needed + 32}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(GetJobW(one_, id_, 1, buffer.data(), size, &again));
    EXPECT_EQ(again, needed);
    JOB_INFO_1W info;
    // The record is copied into a proper JOB_INFO_1W, but its string pointers still lead into
    // `buffer`, which is why they can be compared with `cursor`.
    memcpy(&info, buffer.data(), sizeof info);
    EXPECT_EQ(info.JobId, id_);
    EXPECT_EQ(info.Status, JOB_STATUS_PRINTING);
    EXPECT_EQ(info.TotalPages, 3u);
    EXPECT_EQ(info.PagesPrinted, 1u);
    EXPECT_EQ(info.Priority, 1u);
    EXPECT_EQ(info.Position, 1u);
    EXPECT_EQ(info.Submitted.wYear, now.wYear);
    EXPECT_EQ(info.pMachineName, nullptr);
    EXPECT_EQ(info.pStatus, nullptr);
    // Packed directly behind the record, one after another, ending at the size asked for.
    const BYTE* cursor = buffer.data() + sizeof info;
    const LPWSTR placed[] = {info.pPrinterName, info.pUserName, info.pDocument, info.pDatatype};
    for (size_t i = 0; i < strings.size(); ++i) {
      // Fatal, so that a pointer leading elsewhere ends the test before the next line reads text
      // through it.
      ASSERT_EQ(reinterpret_cast<const BYTE*>(placed[i]), cursor);
      EXPECT_EQ(std::u16string(placed[i]), strings[i]);
      cursor += Bytes(strings[i]);
    }
    EXPECT_EQ(cursor, buffer.data() + needed);
    EXPECT_EQ(buffer[needed], 0xCD);  // nothing beyond
  }
}

TEST_F(LiveJobTest, GetJobGivesANullDocumentForAJobWithoutOne) {
  // The first job is let go and awaited, so the second one is alone. It gets a gate of its own
  // because this one is now open.
  gate_.Release();
  ASSERT_TRUE(SpoolerWaitJob(id_, 10000, nullptr));
  const std::vector<BYTE> pattern = Pattern(10);
  SpoolerJobRequest request = Request(u"Printer One", pattern);
  request.document = nullptr;
  request.stepHook = JobGate::Hook;
  request.stepContext = &later_;
  DWORD id = 0;
  ASSERT_TRUE(SpoolerTestSubmitJob(&request, &id));
  ASSERT_TRUE(later_.WaitReached());
  DWORD needed = 0;
  // The result is left unchecked, as only the size is wanted here.
  GetJobW(one_, id, 1, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed);
  ASSERT_TRUE(GetJobW(one_, id, 1, buffer.data(), needed, &needed));
  JOB_INFO_1W info;
  memcpy(&info, buffer.data(), sizeof info);
  EXPECT_EQ(info.pDocument, nullptr);
  // A missing document takes no room at all, not even a terminator.
  EXPECT_EQ(needed, sizeof info + Bytes(u"Printer One") + Bytes(OwnAccount()) + Bytes(u"RAW"));
  later_.Release();
  // The job is awaited before `pattern`, which its request was built from, goes out of scope.
  EXPECT_TRUE(SpoolerWaitJob(id, 10000, nullptr));
}

TEST_F(LiveJobTest, GetJobRefusesWhatItCannotAnswer) {
  std::vector<BYTE> buffer(4096);
  DWORD needed = 0;
  struct Case {
    const char* what;
    HANDLE printer;
    DWORD jobId;
    DWORD level;
    LPBYTE buffer;
    DWORD size;
    LPDWORD needed;
    DWORD error;
  };
  // Every row has a single fault in an otherwise good call. The row for another printer uses a
  // real, live job id, so it shows that a printer handle reaches only its own jobs.
  const Case cases[] = {
      {"unknown job", one_, id_ + 1, 1, buffer.data(), 4096, &needed, ERROR_INVALID_PARAMETER},
      {"job id 0", one_, 0, 1, buffer.data(), 4096, &needed, ERROR_INVALID_PARAMETER},
      {"another printer's job", two_, id_, 1, buffer.data(), 4096, &needed, ERROR_INVALID_PARAMETER},
      {"level 3", one_, id_, 3, buffer.data(), 4096, &needed, ERROR_INVALID_LEVEL},
      {"level 0", one_, id_, 0, buffer.data(), 4096, &needed, ERROR_INVALID_LEVEL},
      {"no size out", one_, id_, 1, buffer.data(), 4096, nullptr, ERROR_INVALID_PARAMETER},
      {"null buffer with a size", one_, id_, 1, nullptr, 16, &needed, 1784},
      {"no printer handle", nullptr, id_, 1, buffer.data(), 4096, &needed, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Clears the error left by the row before, which could otherwise pass for this row's own.
    SetLastError(0);
    EXPECT_FALSE(GetJobW(c.printer, c.jobId, c.level, c.buffer, c.size, c.needed)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  // The server's handle reaches the jobs of every printer.
  EXPECT_TRUE(GetJobW(server_, id_, 1, buffer.data(), 4096, &needed));

  // Once the job has ended it is deleted, and no longer known.
  gate_.Release();
  ASSERT_TRUE(SpoolerWaitJob(id_, 10000, nullptr));
  EXPECT_FALSE(GetJobW(one_, id_, 1, buffer.data(), 4096, &needed));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetJobW(one_, id_, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

TEST_F(LiveJobTest, AClosedHandleIsRefusedRightAfterItAnswered) {
  // Each thread answers its last handle again without a look-up while no handle has been
  // closed: closing that handle, on this thread or another, must end its answers at once.
  struct Case {
    const char* name;
    bool closeOnAnotherThread;
  };
  const Case cases[] = {{"closed here", false}, {"closed on another thread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WCHAR name[] = u"Printer One";
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(name, &handle, nullptr));
    DWORD needed = 0;
    // Two calls, because the first has to look the handle up and only the second can be answered
    // from what the thread remembers. The refusal after the close then proves that the memory is
    // dropped as well.
    for (int call = 0; call < 2; ++call) {
      EXPECT_FALSE(GetJobW(handle, id_, 1, nullptr, 0, &needed));
      EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
    }
    if (c.closeOnAnotherThread) {
      BOOL closed = FALSE;
      // The join makes the close finish before the next GetJobW and before `closed` is read. This
      // thread did not close the handle itself, yet must stop answering for it.
      std::thread([&] { closed = ClosePrinter(handle); }).join();
      EXPECT_TRUE(closed);
    } else {
      EXPECT_TRUE(ClosePrinter(handle));
    }
    EXPECT_FALSE(GetJobW(handle, id_, 1, nullptr, 0, &needed));
    EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
    // A handle still open answers as before.
    EXPECT_FALSE(GetJobW(one_, id_, 1, nullptr, 0, &needed));
    EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  }
}

TEST_F(LiveJobTest, InjectedGetJobFailureStrikesTheChosenCall) {
  struct Case {
    // Counts from 1, starting when the failure is set; 0 strikes no call. With {2, TRUE} the first
    // call passes and the second, third and fourth fail.
    DWORD nth;
    BOOL andEveryLater;
    bool fails[4];
  };
  const Case cases[] = {
      {1, FALSE, {true, false, false, false}},
      {3, FALSE, {false, false, true, false}},
      {2, TRUE, {false, true, true, true}},
      {0, FALSE, {false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth " << c.nth << " every later " << c.andEveryLater);
    SpoolerTestFailGetJob(ERROR_INVALID_PARAMETER, c.nth, c.andEveryLater);
    DWORD before = SpoolerTestGetJobCalls();
    for (bool fails : c.fails) {
      // 77 shows whether the call wrote the size: a live job replaces it, a struck call leaves it.
      DWORD needed = 77;
      SetLastError(0);
      GetJobW(one_, id_, 1, nullptr, 0, &needed);
      // A live job answers the size probe with ERROR_INSUFFICIENT_BUFFER; a struck call
      // looks like a vanished job and writes nothing.
      EXPECT_LAST_ERROR(fails ? static_cast<DWORD>(ERROR_INVALID_PARAMETER) : static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(needed == 77, fails);
    }
    // Struck calls are counted like the others, so all four show up whatever the case.
    EXPECT_EQ(SpoolerTestGetJobCalls(), before + 4);
    // Without this a failure set to strike every later call would reach into the next case.
    SpoolerTestClearFailures();
  }
}

TEST_F(LiveJobTest, SetJobAppliesEachCommandToTheStatusAndRecordsItInOrder) {
  struct Case {
    DWORD command;
    bool accepted;
    // The whole status, built up from row to row, so the rows cannot be reordered or run alone.
    // RESUME takes the paused bit away again, while PRINTED, RESTART and DELETING stay once set.
    DWORD statusAfter;
  };
  const DWORD printing = JOB_STATUS_PRINTING;
  const Case cases[] = {
      {JOB_CONTROL_PAUSE, true, printing | JOB_STATUS_PAUSED},
      {JOB_CONTROL_RESUME, true, printing},
      {JOB_CONTROL_SENT_TO_PRINTER, true, printing | JOB_STATUS_PRINTED},
      {JOB_CONTROL_LAST_PAGE_EJECTED, true, printing | JOB_STATUS_PRINTED},
      {99, false, printing | JOB_STATUS_PRINTED},
      {JOB_CONTROL_RESTART, true, printing | JOB_STATUS_PRINTED | JOB_STATUS_RESTART},
      {JOB_CONTROL_CANCEL, true, printing | JOB_STATUS_PRINTED | JOB_STATUS_RESTART | JOB_STATUS_DELETING},
      {JOB_CONTROL_DELETE, true, printing | JOB_STATUS_PRINTED | JOB_STATUS_RESTART | JOB_STATUS_DELETING},
  };
  std::vector<DWORD> sent;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    SetLastError(0);
    EXPECT_EQ(SetJobW(one_, id_, 0, nullptr, c.command) != FALSE, c.accepted);
    if (!c.accepted) {
      EXPECT_LAST_ERROR(ERROR_INVALID_PRINTER_COMMAND);
    }
    // Recorded whether accepted or not: the refused command 99 reached the job, so it belongs in
    // the list and makes the count 8.
    sent.push_back(c.command);
    SpoolerJobResult result{};
    ASSERT_TRUE(SpoolerGetJobResult(id_, &result));
    EXPECT_EQ(result.status, c.statusAfter);
  }
  // Calls that never reached the job are not recorded.
  EXPECT_FALSE(SetJobW(one_, id_, 1, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_LAST_ERROR(ERROR_INVALID_LEVEL);
  EXPECT_FALSE(SetJobW(two_, id_, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_FALSE(SetJobW(one_, id_ + 1, 0, nullptr, JOB_CONTROL_CANCEL));
  // A null array of length 0 asks for the count alone.
  EXPECT_EQ(SpoolerTestJobCommands(id_ + 1, nullptr, 0), 0u);

  // Room for more than the 8 commands sent, so an extra one would show in the returned count.
  std::vector<DWORD> recorded(16, 0);
  ASSERT_EQ(SpoolerTestJobCommands(id_, recorded.data(), 16), sent.size());
  recorded.resize(sent.size());
  EXPECT_EQ(recorded, sent);
  // A short array gets the first commands; the count is still the whole.
  DWORD first[2] = {};
  EXPECT_EQ(SpoolerTestJobCommands(id_, first, 2), sent.size());
  EXPECT_EQ(first[0], sent[0]);
  EXPECT_EQ(first[1], sent[1]);
}

TEST_F(JobTest, JobIdsKeepRisingAcrossRunsAndNeverRepeatBetweenThreads) {
  const std::vector<BYTE> pattern = Pattern(10);
  SpoolerJobResult first = Run(Request(u"Printer One", pattern));
  // The spooler is stopped and started between the two jobs, so the higher second id shows that
  // the count does not begin again with each run.
  SpoolerStop();
  ASSERT_TRUE(SpoolerStart());
  SpoolerJobResult second = Run(Request(u"Printer One", pattern));
  EXPECT_GT(first.jobId, 0u);
  EXPECT_GT(second.jobId, first.jobId);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINT_KEY, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD next = 0;
  DWORD bytes = sizeof next;
  EXPECT_EQ(RegQueryValueExW(key, u"NextJobId", nullptr, nullptr, reinterpret_cast<BYTE*>(&next), &bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // NextJobId holds the id the next job will get, not the last one given out: after a job 7 it
  // reads 8.
  EXPECT_EQ(next, second.jobId + 1);

  // Each submission takes its id under the id lock, so concurrent ones never share one.
  constexpr int kThreads = 4;
  constexpr int kJobsEach = 8;
  // Sized before the threads start and never resized while they run. Each thread adds only to its
  // own inner list, so no lock is needed.
  std::vector<std::vector<DWORD>> ids(kThreads);
  std::vector<std::thread> threads;
  const std::vector<BYTE> data = Pattern(10);
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it. Threads 0 and 2 print to
    // Printer Two, 1 and 3 to Printer One, so ids are drawn across printers as well as within one.
    threads.emplace_back([&, t] {
      SpoolerJobRequest request = Request(t % 2 ? u"Printer One" : u"Printer Two", data);
      for (int i = 0; i < kJobsEach; ++i) {
        DWORD id = 0;
        // A failed submission is simply not added; it shows after the join as a list shorter than
        // 8.
        if (SpoolerTestSubmitJob(&request, &id)) ids[t].push_back(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<DWORD> distinct;
  for (const auto& list : ids) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kJobsEach));
    for (DWORD id : list) {
      EXPECT_GT(id, second.jobId);
      distinct.insert(id);
      EXPECT_TRUE(SpoolerWaitJob(id, 10000, nullptr));
    }
  }
  // A set drops duplicates, so it reaches 4 * 8 = 32 only if no id was handed out twice.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kJobsEach));
}

// ---- RevertToPrinterSelf / ImpersonatePrinterClient ------------------------------------

// The TokenUser SID of `token`, or of the calling thread's impersonation when `token` is
// null; empty when there is none.
std::vector<BYTE> UserSid(HANDLE token) {
  // Stays null when the caller passed a token. Only a token opened here is closed at the end; the
  // caller's remains the caller's.
  HANDLE opened = nullptr;
  if (!token) {
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &opened)) return {};
    token = opened;
  }
  DWORD bytes = 0;
  // The size probe. If it fails for another reason `bytes` stays 0, the query below is skipped and
  // the result is empty.
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> info(bytes);
  std::vector<BYTE> sid;
  if (bytes && GetTokenInformation(token, TokenUser, info.data(), bytes, &bytes)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    // The SID lies inside `info`, which goes away on return, so its bytes are copied out. As plain
    // bytes, two SIDs can be compared with ==.
    sid.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  }
  if (opened) CloseHandle(opened);
  return sid;
}

struct RoundTrip {
  // The SIDs the thread acts under before the revert and after the resume are kept here. `during`
  // is not filled by RevertAndResume; errorDuring tells about that stretch instead.
  std::vector<BYTE> before, during, after;
  bool reverted = false;
  bool resumed = false;
  DWORD errorDuring = 0;  // OpenThreadToken's error between the two calls
  bool tokenClosed = false;
};

void RevertAndResume(void* context) {
  auto* trip = static_cast<RoundTrip*>(context);
  trip->before = UserSid(nullptr);
  // The returned token is what ImpersonatePrinterClient needs to go back, so it is kept even
  // though the thread may have had no client.
  HANDLE token = RevertToPrinterSelf();
  trip->reverted = token != nullptr;
  HANDLE probe = nullptr;
  // Clears the error, so that errorDuring reports this OpenThreadToken and nothing earlier. It
  // stays 0 if the thread still has a token, which the test would then see as a failure.
  SetLastError(0);
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &probe)) {
    trip->errorDuring = GetLastError();
  } else {
    CloseHandle(probe);
  }
  trip->resumed = ImpersonatePrinterClient(token) != FALSE;
  trip->after = UserSid(nullptr);
  // ImpersonatePrinterClient closed a real token; the marker is no handle at all.
  trip->tokenClosed = !CloseHandle(token);
}

TEST(PrinterClientTest, RevertAndResumeComeBackToTheSameClient) {
  HANDLE client = nullptr;
  ASSERT_TRUE(PlatformTokenForUid(23456, &client));
  const std::vector<BYTE> clientSid = UserSid(client);
  // An empty SID would equal that of a thread which impersonates nobody, and the comparisons below
  // would then prove nothing.
  ASSERT_FALSE(clientSid.empty());

  RoundTrip trip;
  ASSERT_TRUE(SpoolerTestRunOnThread(RevertAndResume, &trip, client));
  EXPECT_EQ(trip.before, clientSid);
  EXPECT_TRUE(trip.reverted);
  EXPECT_EQ(trip.errorDuring, static_cast<DWORD>(ERROR_NO_TOKEN));  // running as the spooler
  EXPECT_TRUE(trip.resumed);
  EXPECT_EQ(trip.after, clientSid);
  EXPECT_TRUE(trip.tokenClosed);
  CloseHandle(client);

  // A thread that impersonates nobody still gets a token back, and stays itself.
  RoundTrip nobody;
  // A null token runs the function without impersonation. RevertToPrinterSelf must still return
  // something other than null, since null is what its partner refuses, as the last check shows.
  ASSERT_TRUE(SpoolerTestRunOnThread(RevertAndResume, &nobody, nullptr));
  EXPECT_TRUE(nobody.before.empty());
  EXPECT_TRUE(nobody.reverted);
  EXPECT_EQ(nobody.errorDuring, static_cast<DWORD>(ERROR_NO_TOKEN));
  EXPECT_TRUE(nobody.resumed);
  EXPECT_TRUE(nobody.after.empty());

  EXPECT_FALSE(ImpersonatePrinterClient(nullptr));
  EXPECT_LAST_ERROR(ERROR_INVALID_HANDLE);
}

}  // namespace
