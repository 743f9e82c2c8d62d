// Job start latency: from the StartDocPort call to the return of the first WritePort,
// that is to the first bytes the UI program's pipe accepted, median over a series of jobs;
// and its ratio to the 250 ms poll floor of the monitor's mutex loop (a UI program cannot
// have created its mutexes by the monitor's first look, right after its launch).
//
// The discard UI's trace splits the time into pieces on the same clock: the program's
// start, its mutexes, its Ready, the monitor's connect, and StartDocPort's return.
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/figures.h"
#include "bench/relay_job.h"
#include "bench/ui_trace.h"

namespace bench {
namespace {

constexpr double kPollFloorMs = 250;
constexpr double kGoal = 1.04;
constexpr DWORD kJobBytes = 4096;
constexpr unsigned kTraceWaitMs = 30'000;

struct Piece {
  const char* label;
  const char* step;  // the UI's step; null: a monitor-side instant
};

constexpr Piece kPieces[] = {
    {"UI program entered main", "main"},
    {"UI created its mutexes", "mutexes"},
    {"UI released Ready (pipe listening)", "ready"},
    {"UI saw the monitor connect", "connected"},
    {"StartDocPort returned", nullptr},
    {"first WritePort returned", nullptr},
};
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

}  // namespace

bool RunStartLatency(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error) {
  std::vector<double> latencies;
  std::vector<double> pieces[kPieceCount];
  for (unsigned job = 0; job < options.latencyJobs; ++job) {
    RelayJobPlan plan;
    plan.bufferBytes = kJobBytes;
    plan.totalBytes = kJobBytes;
    plan.writerCpu = options.cpus.writer;
    RelayJobTimes times;
    if (!RunRelayJob(machine, plan, &times, error)) return false;
    UiTrace trace;
    if (!WaitForUiTrace(machine.traceFolder, times.jobId, kTraceWaitMs, &trace) ||
        trace.bytes != ExpectedStreamBytes(plan)) {
      *error = "job " + std::to_string(times.jobId) + " did not reach the discard UI whole";
      return false;
    }
    long long origin = times.startDocCalledNs;
    latencies.push_back(NsToMs(times.firstWriteReturnedNs - origin));
    for (size_t p = 0; p < kPieceCount; ++p) {
      long long at = kPieces[p].step != nullptr ? trace.At(kPieces[p].step)
                     : p + 1 == kPieceCount     ? times.firstWriteReturnedNs
                                                : times.startDocReturnedNs;
      if (at != 0) pieces[p].push_back(NsToMs(at - origin));
    }
  }
  double latency = Median(latencies);
  double ratio = latency / kPollFloorMs;
  ReportRow row;
  row.figure = "start-latency";
  row.measured = Format("%.1f ms", latency);
  row.reference = Format("%.0f ms poll floor", kPollFloorMs);
  row.ratio = ratio;
  row.goal = Format("<= %.2f", kGoal);
  row.met = ratio <= kGoal;
  report->AddRow(row);
  report->AddValue("start-latency-ms", latency, 1);
  report->AddValue("start-latency-ratio", ratio, 3);

  report->AddNote(Format("start-latency: median of %u jobs; the pieces, as medians from the StartDocPort call:",
                         options.latencyJobs));
  double previous = 0;
  for (size_t p = 0; p < kPieceCount; ++p) {
    double at = Median(pieces[p]);
    report->AddNote(Format("  %-36s %8.1f ms  (+%.1f)", kPieces[p].label, at, at - previous));
    previous = at;
  }
  report->AddNote(
      "  Between Ready and the connect the monitor sleeps out its 250 ms mutex poll; between the "
      "connect and StartDocPort's return it checks the Cancel mutex, which a UI program that lets "
      "the job go on holds, with a 100 ms wait.");
  return true;
}

}  // namespace bench
