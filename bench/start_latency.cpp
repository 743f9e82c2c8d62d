// Job start latency: from the StartDocPort call to the return of the first WritePort,
// that is to the first bytes the UI program's pipe accepted, median over a series of jobs;
// its ratio to the 250 ms poll floor of the monitor's mutex loop, and its ratio to the two
// fixed waits a start with a UI program that lets the job go on always contains (the 250
// ms poll and the 100 ms Cancel check).
//
// The start is split into pieces on one clock: the monitor's own steps from the call trace
// of StartDocPort (the UI launch, the first OpenMutexW try, the first successful one, Ready
// acquired, the pipe open, the Cancel wait) and the discard UI's steps from its trace.
#include <string>
#include <vector>

#include "bench/call_trace.h"
#include "bench/clock.h"
#include "bench/figures.h"
#include "bench/relay_job.h"

namespace hcy::bench {
namespace {

constexpr double kPollFloorMs = 250;
constexpr double kCancelCheckMs = 100;
constexpr double kGoal = 1.04;
constexpr DWORD kJobBytes = 4096;

// The instants of one job start, in ms from the StartDocPort call; negative: not seen.
struct StartPieces {
  double launched = -1;        // CreateProcessAsUserW returned
  double firstTry = -1;        // the first OpenMutexW was called
  double uiMain = -1;
  double uiMutexes = -1;
  double uiReady = -1;
  double mutexesOpen = -1;     // the last OpenMutexW that succeeded returned
  double readyAcquired = -1;   // the first wait that got a mutex returned
  double pipeOpen = -1;        // CreateFileW of the pipe returned a handle
  double cancelWaitDone = -1;  // the last wait returned
  double startDocReturned = -1;
  double firstWrite = -1;
  bool firstTryFailed = false;
  bool cancelTimedOut = false;  // the last wait was a 100 ms wait that timed out
};

StartPieces PiecesOf(const RelayJobTimes& times, const UiTrace& trace) {
  StartPieces p;
  long long origin = times.startDocCalledNs;
  auto ms = [origin](long long at) { return at != 0 ? NsToMs(at - origin) : -1.0; };
  bool sawOpen = false;
  for (const TracedCall& call : times.startDocCalls) {
    std::string name = call.call;
    if (name == "CreateProcessAsUserW" && call.succeeded) p.launched = ms(call.returnedNs);
    if (name == "OpenMutexW") {
      if (!sawOpen) {
        p.firstTry = ms(call.calledNs);
        p.firstTryFailed = !call.succeeded;
        sawOpen = true;
      }
      if (call.succeeded) p.mutexesOpen = ms(call.returnedNs);
    }
    if (name == "WaitForSingleObject") {
      if (call.succeeded && p.readyAcquired < 0) p.readyAcquired = ms(call.returnedNs);
      p.cancelWaitDone = ms(call.returnedNs);
      p.cancelTimedOut = call.timeoutMs == static_cast<DWORD>(kCancelCheckMs) && call.result == WAIT_TIMEOUT;
    }
    if (name == "CreateFileW" && call.succeeded) p.pipeOpen = ms(call.returnedNs);
  }
  p.uiMain = ms(trace.At("main"));
  p.uiMutexes = ms(trace.At("mutexes"));
  p.uiReady = ms(trace.At("ready"));
  p.startDocReturned = ms(times.startDocReturnedNs);
  p.firstWrite = ms(times.firstWriteReturnedNs);
  return p;
}

struct PieceLine {
  const char* label;
  double StartPieces::*at;
};

constexpr PieceLine kLines[] = {
    {"monitor: UI program launched", &StartPieces::launched},
    {"monitor: first OpenMutexW try", &StartPieces::firstTry},
    {"UI: entered main", &StartPieces::uiMain},
    {"UI: created its mutexes", &StartPieces::uiMutexes},
    {"UI: released Ready (pipe listening)", &StartPieces::uiReady},
    {"monitor: OpenMutexW succeeded", &StartPieces::mutexesOpen},
    {"monitor: Ready acquired", &StartPieces::readyAcquired},
    {"monitor: pipe connected", &StartPieces::pipeOpen},
    {"monitor: Cancel wait done", &StartPieces::cancelWaitDone},
    {"monitor: StartDocPort returned", &StartPieces::startDocReturned},
    {"monitor: first WritePort returned", &StartPieces::firstWrite},
};

}  // namespace

bool RunStartLatency(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error) {
  std::vector<double> latencies;
  std::vector<StartPieces> starts;
  for (unsigned job = 0; job < options.latencyJobs; ++job) {
    RelayJobPlan plan;
    plan.bufferBytes = kJobBytes;
    plan.totalBytes = kJobBytes;
    plan.writerCpu = options.cpus.writer;
    plan.traceStartDoc = true;
    RelayJobTimes times;
    if (!RunRelayJob(machine, plan, &times, error)) return false;
    UiTrace trace;
    if (!CheckJobReachedUi(machine, plan, times, &trace, error)) return false;
    latencies.push_back(NsToMs(times.firstWriteReturnedNs - times.startDocCalledNs));
    starts.push_back(PiecesOf(times, trace));
  }
  double latency = Median(latencies);
  double ratio = latency / kPollFloorMs;
  double overFixed = latency / (kPollFloorMs + kCancelCheckMs);
  ReportRow row;
  row.figure = "start-latency";
  row.measured = Format("%.1f ms", latency);
  row.reference = Format("%.0f ms poll floor", kPollFloorMs);
  row.ratio = ratio;
  row.goal = Format("<= %.2f", kGoal);
  row.met = ratio <= kGoal;
  report->AddRow(row);
  ReportRow fixedRow;
  fixedRow.figure = "start-latency-fixed";
  fixedRow.measured = row.measured;
  fixedRow.reference = Format("%.0f ms poll + Cancel wait", kPollFloorMs + kCancelCheckMs);
  fixedRow.ratio = overFixed;
  report->AddRow(fixedRow);
  report->AddValue("start-latency-ms", latency, 1);
  report->AddValue("start-latency-ratio", ratio, 3);
  report->AddValue("start-latency-over-fixed-waits", overFixed, 3);

  report->AddNote(Format("start-latency: median of %u jobs; the pieces, as medians from the StartDocPort call:",
                         options.latencyJobs));
  double previous = 0;
  for (const PieceLine& line : kLines) {
    std::vector<double> samples;
    for (const StartPieces& start : starts) {
      if (start.*line.at >= 0) samples.push_back(start.*line.at);
    }
    if (samples.empty()) {
      report->AddNote(Format("  %-38s      not seen", line.label));
      continue;
    }
    double at = Median(samples);
    report->AddNote(Format("  %-38s %8.1f ms  (+%.1f)", line.label, at, at - previous));
    previous = at;
  }
  unsigned failedFirst = 0;
  unsigned timedOut = 0;
  std::vector<double> lead;
  for (const StartPieces& start : starts) {
    failedFirst += start.firstTryFailed ? 1 : 0;
    timedOut += start.cancelTimedOut ? 1 : 0;
    if (start.firstTry >= 0 && start.uiMutexes >= 0) lead.push_back(start.uiMutexes - start.firstTry);
  }
  report->AddNote(Format("  The first OpenMutexW found no mutex in %u of %u jobs, %.1f ms (median) before the UI "
                         "created them, so the monitor slept its 250 ms poll; the Cancel check waited out its "
                         "100 ms in %u of %u jobs, because the UI holds Cancel to let the job go on.",
                         failedFirst, options.latencyJobs, Median(lead), timedOut, options.latencyJobs));
  return true;
}

}  // namespace hcy::bench
