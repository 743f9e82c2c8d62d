// Shared set-up of the relay's unit suites: a machine root of its own, the test clock
// frozen at a local time later than every rendezvous stamp handed out so far, the scripted
// spooler, one port record, the UI program's stand-in installed where the install path
// lookup finds it, and helpers that read the monitor's log back.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/monitor_types.h"
#include "tests/relay/test_ui.h"
#include "tests/support/monitor_log.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

// The 17-digit stamp of a local time, as the name builders write it.
std::u16string StampOf(const SYSTEMTIME& time);
// The local time of the stamp at the end of `name`.
SYSTEMTIME StampTimeOf(const std::u16string& name);
// A local time later than every stamp this process has handed out: the first day of a
// later year, at 10:00:00.100.
SYSTEMTIME FreshLocalTime();
// The names a job start builds when the clock stands at `time` (milliseconds below 997)
// and no later stamp was handed out: one millisecond apart, pipe first.
JobNames NamesAt(const SYSTEMTIME& time);

// An impersonation token of this process's own account.
HANDLE OwnImpersonationToken();

// A thread that plays a spooler worker: it impersonates `token` (the process's own
// account when null) for its whole life and runs the calls given to Run one at a time,
// so a job's start and end share a thread as they do in the spooler. A thread that ends
// owning a mutex leaves it abandoned, never owned by the test's own thread.
class JobThread {
 public:
  explicit JobThread(HANDLE token = nullptr);
  ~JobThread();
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;

  void Run(const std::function<void()>& call);
  // Runs `call` and returns its result with the last error it left.
  BOOL RunBool(const std::function<BOOL()>& call, DWORD* lastError = nullptr);

 private:
  void Loop();

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::function<void()> pending_;
  bool hasPending_ = false;
  bool stop_ = false;
};

class RelayTest : public ::testing::Test {
 protected:
  static constexpr char16_t kPrinter[] = u"Halcyra Printer";
  static constexpr char16_t kInstallFolder[] = u"C:\\Program Files\\Corvantis\\Halcyra";

  void SetUp() override;
  void TearDown() override;

  PortEntry* port() { return port_; }
  const TempMachineRoot& root() const { return root_; }
  SYSTEMTIME startTime() const { return startTime_; }

  // The UI program's stand-in under InstallDir; without it the lookup finds no folder.
  void InstallProbe();
  // The probe's record of its last start (its lines), or empty when it did not run.
  std::vector<std::string> ProbeRecord() const;
  // The record once the probe has written it (the program runs on its own), or empty
  // after a few seconds.
  std::vector<std::string> AwaitProbeRecord() const;
  // Where the probe writes its record (host path; by default inside the machine root).
  void SetProbeRecordPath(const std::string& path);
  // Plays the UI program for `names` until the test ends.
  TestUi& StartUi(const JobNames& names, UiBehaviour behaviour);
  // Ends every UI stand-in now; the port must hold no pipe.
  void StopUis() { uis_.clear(); }

  // Every line of the monitor's log files except those of the retention sweep.
  std::vector<LogLine> RelayLines() const;
  // The lines after the last "Start" line.
  std::vector<LogLine> LinesOfLastStart() const;

 private:
  TempMachineRoot root_;
  MonitorContext monitor_ = {};
  PortEntry* port_ = nullptr;
  SYSTEMTIME startTime_ = {};
  std::string probeRecord_;
  std::vector<std::unique_ptr<TestUi>> uis_;
};

// A job on the fixture's printer, started on the fixture's port by StartDocPort.
class RelayJobTest : public RelayTest {
 protected:
  static constexpr DWORD kJobId = 42;

  // Adds job kJobId, document "Report", 3 pages.
  void SetUp() override;

  // Replaces job kJobId by a new one with `document`, 3 pages and no commands yet.
  void AddJob(std::optional<std::u16string> document = u"Report", DWORD status = 0);

  // The names the job start of this test builds.
  JobNames names() const { return NamesAt(startTime()); }
  BOOL Start(JobThread& job, DWORD* error = nullptr, LPWSTR printer = nullptr);
  BOOL Write(JobThread& job, const std::string& bytes, DWORD* written = nullptr, DWORD* error = nullptr);
  BOOL End(JobThread& job, DWORD* error = nullptr);

  // The port is free for the next job: flag clear, printer closed and its name released,
  // no pipe and no mutex held.
  void ExpectPortFree();
};

}  // namespace hcy::test
