// A cupsd of the caller's own, run as root: its configuration, spool, logs and ServerBin in a
// fresh temporary folder (which every account may enter), listening on a Unix socket there
// and, when asked, on 127.0.0.1 at a free port. The halcyra backend is installed in its
// ServerBin by the real `halcyra setup --cups`. The daemon is stopped and the folder removed
// when the runner goes. Free of any test framework, so the tests' fixture and the benchmark
// both run the same daemon.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace hcy::test {

// Why a private cupsd cannot run here (not root, no cupsd, no account "nobody"), or "".
std::string CupsSkipReason();

// The uid of the account "nobody".
unsigned NobodyUid();

// CUPS's job states.
constexpr int kJobCanceled = 7;
constexpr int kJobAborted = 8;
constexpr int kJobCompleted = 9;

struct PrinterState {
  int state = 0;  // 3 idle, 4 processing, 5 stopped
  std::string message;
};

class CupsdRunner {
 public:
  // `halcyra`: the halcyra command that installs the backend; `halcyraRoot`: the machine
  // root the backend serves (halcyra setup --cups runs on it), empty: no halcyra backend.
  // `tcp`: also listen on 127.0.0.1:<port()>.
  CupsdRunner(const std::string& halcyra, const std::string& halcyraRoot, bool tcp);
  ~CupsdRunner();
  CupsdRunner(const CupsdRunner&) = delete;
  CupsdRunner& operator=(const CupsdRunner&) = delete;

  // "" when the daemon answers; else what failed (setup's output, the log's tail).
  const std::string& failure() const { return failure_; }
  const std::string& socket() const { return socket_; }
  int port() const { return port_; }
  const std::string& serverBin() const { return serverBin_; }
  const std::string& serverRoot() const { return serverRoot_; }
  const std::string& errorLog() const { return errorLog_; }
  bool made() const { return !folder_.empty(); }
  // The last `lines` lines of the daemon's error_log.
  std::string ErrorLogTail(size_t lines = 60) const;
  // The last `most` error and warning lines of the daemon's error_log (levels E and W), which
  // name why a job failed (a backend's "ERROR:" lines) even when its debug lines are long
  // past the tail.
  std::string ErrorLogProblems(size_t most = 40) const;

  // A CUPS command (lpadmin, lp, lpstat, cancel) against this daemon, as root or as `uid`.
  ProgramResult Tool(const std::string& tool, const std::vector<std::string>& args,
                     std::optional<unsigned> uid = std::nullopt, int timeoutSeconds = 30) const;
  // lpadmin -p QUEUE -E -v URI -o printer-error-policy=abort-job (a raw, shared queue).
  ProgramResult AddQueueTool(const std::string& queue, const std::string& uri) const;
  // The job id in lp's "request id is QUEUE-ID (1 file(s))", or 0.
  static int SubmittedJob(const std::string& queue, const ProgramResult& lp);

  // The job's state (3 pending .. 9 completed), or 0 when the daemon does not know it.
  int JobState(int job) const;
  // Waits (bounded) until the job has ended: canceled, aborted or completed; its state then,
  // or the last state seen when it did not end in time.
  int WaitForJobEnd(int job, int timeoutSeconds = 60) const;
  PrinterState Printer(const std::string& queue) const;

 private:
  bool Start();
  void Stop();

  std::string folder_;
  std::string socket_;
  std::string serverBin_;
  std::string serverRoot_;
  std::string errorLog_;
  int port_ = 0;
  int pid_ = -1;
  std::string failure_;
};

}  // namespace hcy::test
