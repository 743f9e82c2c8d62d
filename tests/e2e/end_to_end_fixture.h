// End-to-end fixture: a machine root set up by `halcyra setup` (monitor, port HALCYRA1:,
// printer "Halcyra", the UI program in C:\Program Files\Corvantis\Halcyra), the spooler
// running in this process, and helpers to submit jobs, swap in the scripted UI, and read
// what the UI received and what the monitor logged. Every UI process started during a
// test is ended when the test ends, also when it fails.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "spooler/spooler.h"
#include "tests/support/monitor_log.h"
#include "tests/support/temp_machine_root.h"
#include "tests/support/wire_bytes.h"

namespace hcy::test {

// A job to submit on a printer; the hook runs at the engine's fixed points.
struct TestJob {
  std::u16string printer = u"Halcyra";
  std::u16string document = u"Report";
  bool hasDocument = true;
  Bytes data = AsciiBytes("%!PS\nshowpage\n");
  DWORD totalPages = 3;
  DWORD bufferBytes = 0;
  std::u16string user;  // the account the job runs as; empty: this process's own
  std::function<void(DWORD jobId, SpoolerJobStep step, DWORD writeCount)> hook;
};

class EndToEndTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Replaces the installed UI program by the scripted UI with this behaviour file.
  void UseScriptedUi(const std::map<std::string, std::string>& script);
  // Rewrites the scripted UI's behaviour file.
  void SetScript(std::map<std::string, std::string> script);
  // Freezes the platform clock (the monitor's 300-second deadline then passes in about a
  // second); the real UI programs still get real time.
  void UseTestClock();
  // Gives the monitor another port and a printer on it. The spooler restarts meanwhile and
  // afterwards, so no port is open then.
  void AddPortAndPrinter(const std::u16string& port, const std::u16string& printer);

  // Submits `job` and returns its id; the job object must outlive the job's run.
  DWORD Submit(const TestJob& job);
  // Waits (real time, bounded) for the job to end.
  SpoolerJobResult Await(DWORD jobId);
  DWORD SubmitAndAwait(const TestJob& job, SpoolerJobResult* result);
  std::vector<DWORD> Commands(DWORD jobId);

  // What the scripted UI received for the job (its record), waiting a bounded time for it.
  Bytes WaitForRecord(DWORD jobId);
  bool RecordExists(DWORD jobId);
  // Job ids the scripted UI was started for, in order.
  std::vector<std::string> UiStarts();

  // The relay lines of the monitor's log (sweep lines left out), and those of the nth job
  // start (0-based): from its "Start" line to before the next one.
  std::vector<LogLine> MonitorLog();
  std::vector<LogLine> JobLines(size_t jobIndex);

  std::string InstallFolder() const;  // host path of C:\Program Files\Corvantis\Halcyra
  std::string DataFolder() const;     // host path of C:\ProgramData\Corvantis\Halcyra
  std::string ScratchFolder() const;  // host folder everyone may write to

  // The monitor's table and handle, for calls a test makes itself.
  const MONITOR2* monitor_ = nullptr;
  HANDLE monitorHandle_ = nullptr;
  std::unique_ptr<TempMachineRoot> root_;

 private:
  void EndUiProcesses();
  void StartSpooler();
  bool spoolerStarted_ = false;
  std::vector<std::unique_ptr<std::function<void(DWORD, SpoolerJobStep, DWORD)>>> hooks_;
};

// The job result's fields, for failure messages.
std::string Describe(const SpoolerJobResult& result);
// "tag|result" of each line, for comparing sequences.
std::vector<std::string> Summary(const std::vector<LogLine>& lines);
// The first line with `tag`, or null.
const LogLine* FindLine(const std::vector<LogLine>& lines, const std::string& tag);

}  // namespace hcy::test
