// The stress suite's fixture, on top of the end-to-end relay fixture: many ports with a
// printer each, the stepping UI program, filed-job checks, the monitor's port state, and
// the seed and watchdog of a randomised run.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform_cxx.h"
#include "tests/e2e/end_to_end_fixture.h"

namespace hcy::test {

// The seed of a randomised test: HALCYRA_STRESS_SEED when set (to replay a failure),
// otherwise a fresh one. Tests print it with every failure.
uint32_t StressSeed();

// Ends the process with a message when it is still armed after `limit`: a thread that is
// blocked then fails the test instead of hanging it. UI programs a test started end by
// themselves once the test process is gone (their pipe closes or their own time runs out).
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string context);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Names what the test is waiting for now, for the message.
  void Phase(const std::string& phase);

 private:
  std::mutex lock_;
  std::condition_variable disarmed_;
  bool armed_ = true;
  std::string context_;
  std::string phase_;
  std::thread thread_;
};

// Threads that run until `stop` is set; set and joined when the object goes, also when the
// test fails early.
struct LoadThreads {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  void StopAndJoin() {
    stop = true;
    for (std::thread& thread : threads) {
      if (thread.joinable()) thread.join();
    }
  }
  ~LoadThreads() { StopAndJoin(); }
};

// Kills `pid` with SIGKILL and waits (at most 10 s) until it has ended, when its open files
// and pipe ends are closed. False when it has not ended in time.
bool KillAndWait(pid_t pid);

class StressTest : public EndToEndTest {
 public:
  void SetUp() override;

  // HALCYRA<n>: for index n - 1, and the printer that stands on it.
  static std::u16string PortName(size_t index);
  static std::u16string PrinterName(size_t index);
  // Gives the monitor ports HALCYRA2: to HALCYRA<count>: through AddPortEx, each with its
  // printer; HALCYRA1: and its printer come from setup.
  void AddJobPorts(size_t count);

  // Installs the stepping UI program as zolMonitorUI.exe, and sets the plan of a job.
  void UseSteppingUi();
  void PlanJob(DWORD jobId, const std::string& plan);
  // marks/<job id><suffix> of the stepping UI.
  std::string MarkPath(DWORD jobId, const std::string& suffix) const;
  std::string MarksFolder() const;
  // The pid the stepping UI noted for the job, or -1.
  pid_t UiPid(DWORD jobId) const;

  // The folder in which the UI filed the job (job.json written), waiting up to `wait`;
  // empty when there is none.
  std::string FiledJob(DWORD jobId, std::chrono::milliseconds wait);
  // The job was relayed whole and filed as completed with exactly its bytes.
  void ExpectCompletedAndFiled(const TestJob& job, DWORD jobId, const SpoolerJobResult& result);

  // The monitor's ports as its EnumPorts lists them (level 1), as its registry store holds
  // them, and as its port list holds them.
  std::set<std::u16string> ListedPorts();
  std::set<std::u16string> StoredPorts();
  std::set<std::u16string> PortListNames();
  // Ports that are in a job, still hold relay handles or are open more than once, as
  // "<name>: <what>".
  std::vector<std::string> BusyPorts();
  // How often each "tag|result" occurs in the monitor's log.
  std::map<std::string, size_t> LogCounts();

};

}  // namespace hcy::test
