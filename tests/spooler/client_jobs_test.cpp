// The document and job half of the client API: StartDocPrinterW, WritePrinter,
// EndDocPrinter, AbortPrinter, GetJobW and EnumJobsW at levels 1 and 2, SetJobW with its
// access rule and the job's parameters at level 2, and jobs that another spooler process of
// the machine root runs.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "spooler/spooler.h"
#include "tests/spooler/spooler_fixture.h"
#include "tests/support/last_error.h"
#include "tests/sync/child_process.h"

namespace {

using namespace hcy::test;

constexpr DWORD kErrorServiceNotActive = 1062;
constexpr size_t kParametersCapacity = 255;  // the longest parameters text a job holds

// A printer handle that closes itself.
class Printer {
 public:
  explicit Printer(const std::u16string& name) {
    std::u16string copy = name;
    EXPECT_TRUE(OpenPrinterW(copy.empty() ? nullptr : copy.data(), &handle_, nullptr)) << GetLastError();
  }
  ~Printer() {
    if (handle_) ClosePrinter(handle_);
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  HANDLE get() const { return handle_; }
  // Closes it now, as ClosePrinter does.
  BOOL Close() { return ClosePrinter(std::exchange(handle_, nullptr)); }

 private:
  HANDLE handle_ = nullptr;
};

DWORD StartDoc(HANDLE printer, LPCWSTR document, LPCWSTR datatype = nullptr, LPCWSTR output = nullptr) {
  DOC_INFO_1W info{const_cast<LPWSTR>(document), const_cast<LPWSTR>(output), const_cast<LPWSTR>(datatype)};
  return StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
}

BOOL Write(HANDLE printer, const std::vector<BYTE>& data) {
  DWORD written = 0;
  BOOL ok = WritePrinter(printer, const_cast<BYTE*>(data.data()), static_cast<DWORD>(data.size()), &written);
  EXPECT_EQ(written, ok ? data.size() : 0u);
  return ok;
}

// GetJobW level 2 through the two-call protocol; JobId 0 when the job is unknown.
struct JobInfo2 {
  JOB_INFO_2W info{};  // its string pointers point into a buffer that is gone: use the copies
  std::u16string printer, user, document, driver, printProcessor, notifyName;
  std::optional<std::u16string> parameters;
};
JobInfo2 GetJob2(HANDLE printer, DWORD id) {
  JobInfo2 job;
  DWORD needed = 0;
  if (GetJobW(printer, id, 2, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return job;
  std::vector<BYTE> buffer(needed);
  if (!GetJobW(printer, id, 2, buffer.data(), needed, &needed)) return job;
  memcpy(&job.info, buffer.data(), sizeof job.info);
  job.printer = job.info.pPrinterName;
  job.user = job.info.pUserName;
  if (job.info.pDocument) job.document = job.info.pDocument;
  job.driver = job.info.pDriverName;
  job.printProcessor = job.info.pPrintProcessor;
  job.notifyName = job.info.pNotifyName;
  if (job.info.pParameters) job.parameters = job.info.pParameters;
  return job;
}

// EnumJobsW through the two-call protocol: every record returned, with its strings.
struct Listed {
  DWORD id;
  std::u16string printer;
  std::u16string document;
  DWORD position;
  DWORD status;
  DWORD size;  // level 2 only
};
std::vector<Listed> EnumJobs(HANDLE printer, DWORD level, DWORD first = 0, DWORD count = 100) {
  DWORD needed = 0;
  DWORD returned = 77;
  std::vector<Listed> listed;
  if (EnumJobsW(printer, first, count, level, nullptr, 0, &needed, &returned)) {
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(returned, 0u);
    return listed;
  }
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  // The records and their strings fill exactly what it asked for.
  std::vector<BYTE> buffer(needed + 8, 0xCD);
  EXPECT_TRUE(EnumJobsW(printer, first, count, level, buffer.data(), needed, &needed, &returned)) << GetLastError();
  EXPECT_EQ(buffer[needed], 0xCD);
  for (DWORD i = 0; i < returned; ++i) {
    if (level == 1) {
      JOB_INFO_1W info;
      memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
      listed.push_back(
          {info.JobId, info.pPrinterName, info.pDocument ? info.pDocument : u"", info.Position, info.Status, 0});
    } else {
      JOB_INFO_2W info;
      memcpy(&info, buffer.data() + i * sizeof info, sizeof info);
      listed.push_back({info.JobId, info.pPrinterName, info.pDocument ? info.pDocument : u"", info.Position,
                        info.Status, info.Size});
    }
  }
  return listed;
}

// SetJobW at level 2 with `parameters` (null: none) in a JOB_INFO_2W as GetJobW gave it.
BOOL SetParameters(HANDLE printer, DWORD id, const char16_t* parameters, DWORD command = 0) {
  JobInfo2 job = GetJob2(printer, id);
  job.info.pParameters = const_cast<LPWSTR>(parameters);
  return SetJobW(printer, id, 2, reinterpret_cast<LPBYTE>(&job.info), command);
}

// GetJobW's answer to a size probe.
DWORD NeededFor(HANDLE printer, DWORD id, DWORD level) {
  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(printer, id, level, nullptr, 0, &needed));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  return needed;
}

// EnumJobsW's answer to a size probe.
DWORD EnumNeeded(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  DWORD returned = 0;
  EXPECT_FALSE(EnumJobsW(printer, 0, 100, level, nullptr, 0, &needed, &returned));
  return needed;
}

// Waits up to 10 s for the job to end.
bool WaitEnded(DWORD id, SpoolerJobResult* result = nullptr) { return SpoolerWaitJob(id, 10000, result) != FALSE; }

// The data the test monitor's port took for job `id`.
std::vector<BYTE> DataOf(DWORD id) {
  std::lock_guard<std::mutex> guard(Probe().lock);
  for (const auto& job : Probe().jobs) {
    if (job.jobId == id) return job.data;
  }
  return {};
}

class ClientJobTest : public JobTest {
 protected:
  void TearDown() override {
    startGate_.Release();
    writeGate_.Release();
    JobTest::TearDown();
  }

  // Submits a job on `printer` held before StartDocPort.
  DWORD Hold(LPCWSTR printer, LPCWSTR document) {
    const std::vector<BYTE> data = Pattern(10);
    SpoolerJobRequest request = Request(printer, data);
    request.document = document;
    request.stepHook = JobGate::Hook;
    request.stepContext = &startGate_;
    DWORD id = 0;
    EXPECT_TRUE(SpoolerTestSubmitJob(&request, &id)) << GetLastError();
    return id;
  }
};

TEST_F(ClientJobTest, ADocumentSpoolsWhileWrittenAndIsRelayedByteForByteAfterEndDoc) {
  Printer one(u"Printer One");
  DWORD id = StartDoc(one.get(), u"Letter");
  ASSERT_NE(id, 0u) << GetLastError();
  EXPECT_LAST_ERROR(ERROR_SUCCESS);
  const std::vector<BYTE> first = Pattern(1000);
  const std::vector<BYTE> second(300, 0x5A);
  ASSERT_TRUE(Write(one.get(), first));
  ASSERT_TRUE(StartPagePrinter(one.get()));
  ASSERT_TRUE(EndPagePrinter(one.get()));
  ASSERT_TRUE(StartPagePrinter(one.get()));
  ASSERT_TRUE(Write(one.get(), second));
  ASSERT_TRUE(EndPagePrinter(one.get()));

  // Spooling: known, not yet on its port, its size what was written so far.
  JobInfo2 spooling = GetJob2(one.get(), id);
  EXPECT_EQ(spooling.info.JobId, id);
  EXPECT_EQ(spooling.info.Status, JOB_STATUS_SPOOLING);
  EXPECT_EQ(spooling.info.Size, 1300u);
  EXPECT_EQ(spooling.info.TotalPages, 2u);
  EXPECT_EQ(spooling.info.Position, 1u);
  EXPECT_EQ(spooling.document, u"Letter");
  EXPECT_EQ(spooling.driver, SPOOLER_RAW_DRIVER);
  EXPECT_EQ(spooling.printProcessor, SPOOLER_PRINT_PROCESSOR);
  EXPECT_EQ(spooling.notifyName, spooling.user);
  EXPECT_TRUE(CallsOf(id, u"P1:").empty());

  ASSERT_TRUE(EndDocPrinter(one.get())) << GetLastError();
  SpoolerJobResult result{};
  ASSERT_TRUE(WaitEnded(id, &result));
  EXPECT_EQ(result.status, JOB_STATUS_COMPLETE);
  std::vector<BYTE> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(DataOf(id), expected);
  // A handle takes one document after another.
  EXPECT_NE(StartDoc(one.get(), u"Next"), 0u);
  EXPECT_TRUE(AbortPrinter(one.get()));
}

TEST_F(ClientJobTest, DocumentCallsRefuseWhatTheyCannotDo) {
  Printer one(u"Printer One");
  Printer server(u"");
  // Nothing open yet.
  DWORD written = 0;
  BYTE byte = 1;
  struct NoDocCase {
    const char* what;
    BOOL (*call)(HANDLE printer, BYTE* byte, DWORD* written);
    HANDLE printer;
    DWORD error;
  };
  auto write = [](HANDLE printer, BYTE* data, DWORD* count) { return WritePrinter(printer, data, 1, count); };
  auto endDoc = [](HANDLE printer, BYTE*, DWORD*) { return EndDocPrinter(printer); };
  auto abort = [](HANDLE printer, BYTE*, DWORD*) { return AbortPrinter(printer); };
  auto startPage = [](HANDLE printer, BYTE*, DWORD*) { return StartPagePrinter(printer); };
  const NoDocCase noDocument[] = {
      {"WritePrinter", write, one.get(), ERROR_SPL_NO_STARTDOC},
      {"EndDocPrinter", endDoc, one.get(), ERROR_SPL_NO_STARTDOC},
      {"AbortPrinter", abort, one.get(), ERROR_SPL_NO_STARTDOC},
      {"StartPagePrinter", startPage, one.get(), ERROR_SPL_NO_STARTDOC},
      {"WritePrinter, server handle", write, server.get(), ERROR_INVALID_HANDLE},
      {"EndDocPrinter, no handle", endDoc, nullptr, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : noDocument) {
    SetLastError(0);
    EXPECT_FALSE(c.call(c.printer, &byte, &written)) << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }

  struct StartCase {
    const char* what;
    HANDLE printer;
    DWORD level;
    bool withInfo;
    LPCWSTR datatype;
    LPCWSTR output;
    DWORD error;
  };
  const StartCase starts[] = {
      {"no handle", nullptr, 1, true, nullptr, nullptr, ERROR_INVALID_HANDLE},
      {"a stale handle", reinterpret_cast<HANDLE>(0x1234), 1, true, nullptr, nullptr, ERROR_INVALID_HANDLE},
      {"the server's handle", server.get(), 1, true, nullptr, nullptr, ERROR_INVALID_HANDLE},
      {"level 2", one.get(), 2, true, nullptr, nullptr, ERROR_INVALID_LEVEL},
      {"no DOC_INFO_1W", one.get(), 1, false, nullptr, nullptr, ERROR_INVALID_PARAMETER},
      {"an output file", one.get(), 1, true, nullptr, u"C:\\out.prn", ERROR_INVALID_PARAMETER},
      {"a data type not RAW", one.get(), 1, true, u"NT EMF 1.008", nullptr, ERROR_INVALID_DATATYPE},
  };
  for (const auto& c : starts) {
    DOC_INFO_1W info{const_cast<LPWSTR>(u"Doc"), const_cast<LPWSTR>(c.output), const_cast<LPWSTR>(c.datatype)};
    SetLastError(0);
    EXPECT_EQ(StartDocPrinterW(c.printer, c.level, c.withInfo ? reinterpret_cast<LPBYTE>(&info) : nullptr), 0u)
        << c.what;
    EXPECT_LAST_ERROR(c.error) << c.what;
  }
  EXPECT_EQ(EnumJobs(server.get(), 1).size(), 0u);

  // One document per handle; "raw" in any case is the raw data type.
  DWORD id = StartDoc(one.get(), u"Doc", u"raw");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(StartDoc(one.get(), u"Again"), 0u);
  EXPECT_LAST_ERROR(ERROR_INVALID_PRINTER_STATE);
  // A cancelled document takes no more data.
  ASSERT_TRUE(SetJobW(one.get(), id, 0, nullptr, JOB_CONTROL_DELETE));
  EXPECT_FALSE(WritePrinter(one.get(), &byte, 1, &written));
  EXPECT_LAST_ERROR(ERROR_PRINT_CANCELLED);
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(AbortPrinter(one.get()));

  // A stopped spooler takes no document.
  SpoolerStop();
  EXPECT_EQ(StartDoc(one.get(), u"Doc"), 0u);
  EXPECT_LAST_ERROR(kErrorServiceNotActive);
}

TEST_F(ClientJobTest, AbortPrinterDeletesTheJobAndClosePrinterEndsAnOpenDocument) {
  DWORD aborted = 0;
  {
    Printer one(u"Printer One");
    aborted = StartDoc(one.get(), u"Gone");
    ASSERT_NE(aborted, 0u);
    ASSERT_TRUE(Write(one.get(), Pattern(64)));
    ASSERT_TRUE(AbortPrinter(one.get()));
    EXPECT_EQ(GetJob2(one.get(), aborted).info.JobId, 0u);
    EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
    SpoolerJobResult result{};
    ASSERT_TRUE(WaitEnded(aborted, &result));
    EXPECT_EQ(result.calls, 0u);  // never reached its port
    EXPECT_NE(result.status & JOB_STATUS_DELETED, 0u);
  }
  Printer one(u"Printer One");
  DWORD closed = StartDoc(one.get(), u"Kept");
  ASSERT_NE(closed, 0u);
  const std::vector<BYTE> data = Pattern(500);
  ASSERT_TRUE(Write(one.get(), data));
  ASSERT_TRUE(one.Close());
  SpoolerJobResult result{};
  ASSERT_TRUE(WaitEnded(closed, &result));
  EXPECT_NE(result.status & JOB_STATUS_COMPLETE, 0u);
  EXPECT_EQ(DataOf(closed), data);
}

TEST_F(ClientJobTest, EnumJobsListsTheQueueInOrderPerPrinterAndSlicesIt) {
  const DWORD a = Hold(u"Printer One", u"A");
  ASSERT_TRUE(startGate_.WaitReached());
  Printer one(u"Printer One");
  Printer two(u"Printer Two");
  Printer server(u"");
  const DWORD b = StartDoc(one.get(), u"B");
  const DWORD c = StartDoc(two.get(), u"C");
  ASSERT_NE(b, 0u);
  ASSERT_NE(c, 0u);
  ASSERT_TRUE(Write(one.get(), Pattern(33)));

  for (DWORD level : {1u, 2u}) {
    SCOPED_TRACE(level);
    std::vector<Listed> all = EnumJobs(server.get(), level);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, a);
    EXPECT_EQ(all[0].position, 1u);
    EXPECT_EQ(all[0].status, JOB_STATUS_PRINTING);
    EXPECT_EQ(all[1].id, b);
    EXPECT_EQ(all[1].position, 2u);
    EXPECT_EQ(all[1].status, JOB_STATUS_SPOOLING);
    EXPECT_EQ(all[2].id, c);
    EXPECT_EQ(all[2].position, 1u);  // first of its printer
    EXPECT_EQ(all[2].printer, u"Printer Two");
    if (level == 2) {
      EXPECT_EQ(all[0].size, 10u);
      EXPECT_EQ(all[1].size, 33u);
    }
    std::vector<Listed> ofOne = EnumJobs(one.get(), level);
    ASSERT_EQ(ofOne.size(), 2u);
    EXPECT_EQ(ofOne[1].document, u"B");
    std::vector<Listed> sliced = EnumJobs(server.get(), level, 1, 1);
    ASSERT_EQ(sliced.size(), 1u);
    EXPECT_EQ(sliced[0].id, b);
    EXPECT_EQ(EnumJobs(server.get(), level, 3, 5).size(), 0u);
  }
  // GetJobW gives the same positions.
  EXPECT_EQ(GetJob2(one.get(), b).info.Position, 2u);

  DWORD needed = 0;
  DWORD returned = 0;
  std::vector<BYTE> buffer(4096);
  struct Case {
    const char* what;
    HANDLE printer;
    DWORD level;
    LPBYTE buffer;
    DWORD size;
    LPDWORD needed;
    LPDWORD returned;
    DWORD error;
  };
  const Case cases[] = {
      {"level 3", one.get(), 3, buffer.data(), 4096, &needed, &returned, ERROR_INVALID_LEVEL},
      {"no handle", nullptr, 1, buffer.data(), 4096, &needed, &returned, ERROR_INVALID_HANDLE},
      {"no size out", one.get(), 1, buffer.data(), 4096, nullptr, &returned, ERROR_INVALID_PARAMETER},
      {"no count out", one.get(), 1, buffer.data(), 4096, &needed, nullptr, ERROR_INVALID_PARAMETER},
      {"one byte short", one.get(), 1, buffer.data(), 0, &needed, &returned, ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& k : cases) {
    DWORD size = k.size;
    if (std::string(k.what) == "one byte short") {
      EnumJobsW(one.get(), 0, 10, 1, nullptr, 0, &needed, &returned);
      size = needed - 1;
    }
    SetLastError(0);
    EXPECT_FALSE(EnumJobsW(k.printer, 0, 10, k.level, k.buffer, size, k.needed, k.returned)) << k.what;
    EXPECT_LAST_ERROR(k.error) << k.what;
  }
  EXPECT_TRUE(AbortPrinter(one.get()));
  EXPECT_TRUE(AbortPrinter(two.get()));
}

TEST_F(ClientJobTest, SetJobAtLevelTwoGivesTheJobItsParametersAndEverySizeCountsThem) {
  Printer one(u"Printer One");
  Printer server(u"");
  const DWORD id = StartDoc(one.get(), u"Tagged");
  ASSERT_NE(id, 0u);
  EXPECT_EQ(GetJob2(one.get(), id).parameters, std::nullopt);
  const DWORD bare2 = NeededFor(one.get(), id, 2);
  const DWORD bare1 = NeededFor(one.get(), id, 1);
  const DWORD enumBare2 = EnumNeeded(server.get(), 2);

  const std::u16string tag = u"cups-job-id=42";
  ASSERT_TRUE(SetParameters(one.get(), id, tag.c_str())) << GetLastError();
  const DWORD tagBytes = static_cast<DWORD>((tag.size() + 1) * sizeof(WCHAR));
  EXPECT_EQ(NeededFor(one.get(), id, 2), bare2 + tagBytes);
  EXPECT_EQ(NeededFor(one.get(), id, 1), bare1);  // JOB_INFO_1W has no parameters
  EXPECT_EQ(EnumNeeded(server.get(), 2), enumBare2 + tagBytes);
  std::vector<BYTE> shortBuffer(bare2 + tagBytes - 1);
  DWORD needed = 0;
  EXPECT_FALSE(GetJobW(one.get(), id, 2, shortBuffer.data(), static_cast<DWORD>(shortBuffer.size()), &needed));
  EXPECT_LAST_ERROR(ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetJob2(one.get(), id).parameters, tag);
  EXPECT_EQ(GetJob2(one.get(), id).document, u"Tagged");  // the other members stay as they were
  EXPECT_EQ(GetJob2(one.get(), id).info.Status, JOB_STATUS_SPOOLING);

  // Refused calls change nothing.
  const std::u16string longest(kParametersCapacity, u'x');
  const std::u16string tooLong(kParametersCapacity + 1, u'y');
  struct Refused {
    const char* what;
    DWORD level;
    bool noRecord;
    const char16_t* parameters;
    DWORD command;
    DWORD error;
  };
  const Refused refused[] = {
      {"a text longer than a job holds", 2, false, tooLong.c_str(), 0, ERROR_INVALID_PARAMETER},
      {"no record", 2, true, nullptr, 0, ERROR_INVALID_PARAMETER},
      {"an unknown command beside it", 2, false, u"other", 42, ERROR_INVALID_PRINTER_COMMAND},
      {"level 1", 1, false, u"other", 0, ERROR_INVALID_LEVEL},
  };
  for (const auto& r : refused) {
    JobInfo2 job = GetJob2(one.get(), id);
    job.info.pParameters = const_cast<LPWSTR>(r.parameters);
    SetLastError(0);
    EXPECT_FALSE(SetJobW(one.get(), id, r.level, r.noRecord ? nullptr : reinterpret_cast<LPBYTE>(&job.info), r.command))
        << r.what;
    EXPECT_LAST_ERROR(r.error) << r.what;
    EXPECT_EQ(GetJob2(one.get(), id).parameters, tag) << r.what;
    EXPECT_EQ(GetJob2(one.get(), id).info.Status, JOB_STATUS_SPOOLING) << r.what;
  }

  // A command in the same call is carried out too; the longest text fits; null clears.
  ASSERT_TRUE(SetParameters(one.get(), id, longest.c_str(), JOB_CONTROL_PAUSE)) << GetLastError();
  EXPECT_EQ(GetJob2(one.get(), id).parameters, longest);
  EXPECT_EQ(GetJob2(one.get(), id).info.Status, JOB_STATUS_SPOOLING | JOB_STATUS_PAUSED);
  ASSERT_TRUE(SetParameters(one.get(), id, u""));
  EXPECT_EQ(GetJob2(one.get(), id).parameters, u"");
  ASSERT_TRUE(SetParameters(one.get(), id, nullptr));
  EXPECT_EQ(GetJob2(one.get(), id).parameters, std::nullopt);
  EXPECT_EQ(NeededFor(one.get(), id, 2), bare2);

  // Once the job ended, it is gone.
  ASSERT_TRUE(SetParameters(one.get(), id, tag.c_str(), JOB_CONTROL_RESUME));
  ASSERT_TRUE(EndDocPrinter(one.get()));
  ASSERT_TRUE(WaitEnded(id));
  EXPECT_FALSE(SetParameters(one.get(), id, tag.c_str()));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
}

// Runs `fn` on a thread that impersonates account `name`.
template <typename Fn>
void AsAccount(const char* name, Fn fn) {
  HANDLE token = nullptr;
  ASSERT_TRUE(PlatformTokenForUser(name, &token));
  ASSERT_TRUE(SpoolerTestRunOnThread([](void* context) { (*static_cast<Fn*>(context))(); }, &fn, token));
  CloseHandle(token);
}

TEST_F(ClientJobTest, AJobIsItsCallersAndOnlyItsUserOrTheAdministratorControlsIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  HANDLE probe = nullptr;
  if (!PlatformTokenForUser("nobody", &probe)) GTEST_SKIP() << "no account \"nobody\"";
  CloseHandle(probe);

  Printer one(u"Printer One");
  const DWORD rootsJob = StartDoc(one.get(), u"Root's");
  ASSERT_NE(rootsJob, 0u);
  DWORD nobodysJob = 0;
  Printer two(u"Printer Two");
  AsAccount("nobody", [&] { nobodysJob = StartDoc(two.get(), u"Nobody's"); });
  ASSERT_NE(nobodysJob, 0u);
  EXPECT_EQ(GetJob2(two.get(), nobodysJob).user, u"nobody");
  EXPECT_EQ(GetJob2(one.get(), rootsJob).user, u"root");

  struct Case {
    const char* what;
    bool asNobody;
    HANDLE printer;
    DWORD job;
    DWORD command;
    DWORD error;
  };
  const Case cases[] = {
      {"another user's job", true, one.get(), rootsJob, JOB_CONTROL_PAUSE, ERROR_ACCESS_DENIED},
      {"another user's job, delete", true, one.get(), rootsJob, JOB_CONTROL_DELETE, ERROR_ACCESS_DENIED},
      {"its own job", true, two.get(), nobodysJob, JOB_CONTROL_PAUSE, ERROR_SUCCESS},
      {"the administrator, anyone's job", false, two.get(), nobodysJob, JOB_CONTROL_RESUME, ERROR_SUCCESS},
      {"an unknown command", false, two.get(), nobodysJob, 42, ERROR_INVALID_PRINTER_COMMAND},
      {"an unknown job", false, two.get(), nobodysJob + 100, JOB_CONTROL_PAUSE, ERROR_INVALID_PARAMETER},
      {"no handle", false, nullptr, nobodysJob, JOB_CONTROL_PAUSE, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    BOOL result = FALSE;
    DWORD error = 0;
    auto call = [&] {
      SetLastError(0);
      result = SetJobW(c.printer, c.job, 0, nullptr, c.command);
      error = result ? ERROR_SUCCESS : GetLastError();
    };
    if (c.asNobody) {
      AsAccount("nobody", call);
    } else {
      call();
    }
    EXPECT_EQ(result != FALSE, c.error == ERROR_SUCCESS) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(GetJob2(one.get(), rootsJob).info.Status, JOB_STATUS_SPOOLING);
  EXPECT_TRUE(AbortPrinter(one.get()));
  EXPECT_TRUE(AbortPrinter(two.get()));
}

TEST_F(ClientJobTest, ParametersAreSetByTheJobsUserOrTheAdministratorOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  HANDLE probe = nullptr;
  if (!PlatformTokenForUser("nobody", &probe)) GTEST_SKIP() << "no account \"nobody\"";
  CloseHandle(probe);

  Printer one(u"Printer One");
  const DWORD rootsJob = StartDoc(one.get(), u"Root's");
  ASSERT_NE(rootsJob, 0u);
  DWORD nobodysJob = 0;
  Printer two(u"Printer Two");
  AsAccount("nobody", [&] { nobodysJob = StartDoc(two.get(), u"Nobody's"); });
  ASSERT_NE(nobodysJob, 0u);

  struct Case {
    const char* what;
    bool asNobody;
    HANDLE printer;
    DWORD job;
    const char16_t* parameters;
    DWORD error;
  };
  const Case cases[] = {
      {"another user's job", true, one.get(), rootsJob, u"by nobody", ERROR_ACCESS_DENIED},
      {"its own job", true, two.get(), nobodysJob, u"by nobody", ERROR_SUCCESS},
      {"the administrator, anyone's job", false, two.get(), nobodysJob, u"by root", ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    BOOL result = FALSE;
    DWORD error = 0;
    auto call = [&] {
      SetLastError(0);
      result = SetParameters(c.printer, c.job, c.parameters);
      error = result ? ERROR_SUCCESS : GetLastError();
    };
    if (c.asNobody) {
      AsAccount("nobody", call);
    } else {
      call();
    }
    EXPECT_EQ(result != FALSE, c.error == ERROR_SUCCESS) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
  EXPECT_EQ(GetJob2(one.get(), rootsJob).parameters, std::nullopt);
  EXPECT_EQ(GetJob2(two.get(), nobodysJob).parameters, u"by root");
  EXPECT_TRUE(AbortPrinter(one.get()));
  EXPECT_TRUE(AbortPrinter(two.get()));
}

std::atomic<bool> gHookReturned{false};

// Tells the test that its job is held after its first write, then waits for the word.
void HoldAfterFirstWrite(void* context, DWORD, SpoolerJobStep step, DWORD writes) {
  if (step != SPOOLER_STEP_AFTER_WRITE || writes != 1) return;
  const auto* channel = static_cast<const ChildChannel*>(context);
  channel->Send('h');
  channel->Receive();
  gHookReturned = true;
}

// Another spooler process of the machine root: runs one job of 8 buffers on "Printer One",
// holds it after its first write, and reports how it ended.
HCY_CHILD_BODY(RunHeldJob) {
  if (!SpoolerStart()) return 1;
  std::vector<BYTE> data(8 * 16, 0x42);
  SpoolerJobRequest request{};
  request.printer = u"Printer One";
  request.document = u"Elsewhere";
  request.data = data.data();
  request.dataBytes = static_cast<DWORD>(data.size());
  request.bufferBytes = 16;
  request.stepHook = HoldAfterFirstWrite;
  request.stepContext = const_cast<ChildChannel*>(&channel);
  DWORD id = 0;
  if (!SpoolerTestSubmitJob(&request, &id)) return 2;
  // Paused from the other process: no further write while it stays paused.
  for (int i = 0; i < 1000 && !gHookReturned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!gHookReturned || channel.Receive() != 'p') return 3;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SpoolerJobResult result{};
  if (!SpoolerGetJobResult(id, &result) || result.writeCalls != 1) return 4;
  channel.Send('w');
  SpoolerJobResult ended{};
  if (!SpoolerWaitJob(id, 10000, &ended)) return 5;
  // Cancelled from the other process: the data stopped, the document still ended.
  if (!(ended.status & JOB_STATUS_DELETED) || ended.writeCalls != 1 || !(ended.calls & SPOOLER_CALLED_END_DOC)) {
    return 6;
  }
  SpoolerStop();
  return 0;
}

TEST_F(ClientJobTest, AJobOfAnotherSpoolerProcessIsListedPausedAndCancelledFromThisOne) {
  SpoolerStop();  // the child starts its spooler while this process runs none
  ChildProcess child(RunHeldJob);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'h');
  ASSERT_TRUE(SpoolerStart());
  Printer one(u"Printer One");
  Printer server(u"");

  std::vector<Listed> listed = EnumJobs(server.get(), 2);
  ASSERT_EQ(listed.size(), 1u);
  const DWORD id = listed[0].id;
  EXPECT_EQ(listed[0].document, u"Elsewhere");
  EXPECT_EQ(listed[0].status, JOB_STATUS_PRINTING);
  EXPECT_EQ(listed[0].size, 128u);
  JobInfo2 job = GetJob2(one.get(), id);
  EXPECT_EQ(job.info.JobId, id);
  EXPECT_EQ(job.printer, u"Printer One");
  // Not this process's job: its test hooks do not reach it.
  SpoolerJobResult local{};
  EXPECT_FALSE(SpoolerGetJobResult(id, &local));

  ASSERT_TRUE(SetJobW(one.get(), id, 0, nullptr, JOB_CONTROL_PAUSE)) << GetLastError();
  EXPECT_EQ(GetJob2(one.get(), id).info.Status, JOB_STATUS_PRINTING | JOB_STATUS_PAUSED);
  child.Send('g');  // lets the hook return
  child.Send('p');
  ASSERT_EQ(child.Receive(), 'w');
  ASSERT_TRUE(SetJobW(server.get(), id, 0, nullptr, JOB_CONTROL_CANCEL)) << GetLastError();
  EXPECT_EQ(child.Join(), 0);
  EXPECT_EQ(GetJob2(one.get(), id).info.JobId, 0u);
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetJobW(one.get(), id, 0, nullptr, JOB_CONTROL_CANCEL));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EnumJobs(server.get(), 1).size(), 0u);
}

// Another spooler process of the machine root with a document open on "Printer One": it
// finds the parameters this test set on its job, sets others, and reports 'r' (or 'x').
HCY_CHILD_BODY(TagAcrossProcesses) {
  if (!SpoolerStart()) return 1;
  HANDLE printer = nullptr;
  std::u16string name = u"Printer One";
  if (!OpenPrinterW(name.data(), &printer, nullptr)) return 2;
  DOC_INFO_1W info{const_cast<LPWSTR>(u"Tagged elsewhere"), nullptr, nullptr};
  const DWORD id = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&info));
  if (id == 0) return 3;
  channel.Send('h');
  if (channel.Receive() != 's') return 4;
  bool seen = GetJob2(printer, id).parameters == u"cups-job-id=42";
  channel.Send(seen && SetParameters(printer, id, u"cups-job-id=43") ? 'r' : 'x');
  if (channel.Receive() != 'e') return 5;
  AbortPrinter(printer);
  ClosePrinter(printer);
  SpoolerStop();
  return 0;
}

TEST_F(ClientJobTest, ParametersSetInOneProcessAreReadInAnother) {
  SpoolerStop();  // the child starts its spooler while this process runs none
  ChildProcess child(TagAcrossProcesses);
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Receive(), 'h');
  ASSERT_TRUE(SpoolerStart());
  Printer one(u"Printer One");
  Printer server(u"");
  std::vector<Listed> listed = EnumJobs(server.get(), 2);
  ASSERT_EQ(listed.size(), 1u);
  const DWORD id = listed[0].id;
  EXPECT_EQ(GetJob2(one.get(), id).parameters, std::nullopt);
  const DWORD bare = NeededFor(one.get(), id, 2);
  const DWORD enumBare = EnumNeeded(server.get(), 2);

  ASSERT_TRUE(SetParameters(one.get(), id, u"cups-job-id=42")) << GetLastError();
  child.Send('s');
  EXPECT_EQ(child.Receive(), 'r');
  const std::u16string theirs = u"cups-job-id=43";
  EXPECT_EQ(GetJob2(one.get(), id).parameters, theirs);
  const DWORD theirsBytes = static_cast<DWORD>((theirs.size() + 1) * sizeof(WCHAR));
  EXPECT_EQ(NeededFor(one.get(), id, 2), bare + theirsBytes);
  EXPECT_EQ(EnumNeeded(server.get(), 2), enumBare + theirsBytes);
  JobInfo2 job = GetJob2(one.get(), id);
  const std::u16string tooLong(kParametersCapacity + 1, u'y');
  job.info.pParameters = const_cast<LPWSTR>(tooLong.c_str());
  EXPECT_FALSE(SetJobW(one.get(), id, 2, reinterpret_cast<LPBYTE>(&job.info), 0));
  EXPECT_LAST_ERROR(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetJob2(one.get(), id).parameters, theirs);
  child.Send('e');
  EXPECT_EQ(child.Join(), 0);
}

}  // namespace
