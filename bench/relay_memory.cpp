// Memory flat in job size: the peak resident memory of this process (where the spooler and
// the monitor run) over a small job and over a large one, at 64 KiB buffers. The peak is
// reset before each job (writing 5 to /proc/self/clear_refs), so each job's peak is its own;
// the figure is the large job's over the small one's.
#include <stdio.h>

#include <fstream>
#include <string>

#include "bench/figures.h"
#include "bench/relay_job.h"
#include "bench/ui_trace.h"

namespace bench {
namespace {

constexpr DWORD kBufferBytes = 65536;
constexpr unsigned kTraceWaitMs = 30'000;

bool ResetPeak() {
  FILE* refs = fopen("/proc/self/clear_refs", "w");
  if (refs == nullptr) return false;
  bool written = fputs("5", refs) >= 0;
  return fclose(refs) == 0 && written;
}

// VmHWM of /proc/self/status, in KiB; 0 when it cannot be read.
unsigned long long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

bool PeakOfJob(const BenchMachine& machine, const BenchOptions& options, unsigned long long totalBytes, bool* reset,
               unsigned long long* peakKiB, std::string* error) {
  RelayJobPlan plan;
  plan.bufferBytes = kBufferBytes;
  plan.totalBytes = totalBytes;
  plan.writerCpu = options.cpus.writer;
  *reset = ResetPeak();
  RelayJobTimes times;
  if (!RunRelayJob(machine, plan, &times, error)) return false;
  *peakKiB = PeakKiB();
  UiTrace trace;
  if (!WaitForUiTrace(machine.traceFolder, times.jobId, kTraceWaitMs, &trace) ||
      trace.bytes != ExpectedStreamBytes(plan)) {
    *error = "job " + std::to_string(times.jobId) + " did not reach the discard UI whole";
    return false;
  }
  if (*peakKiB == 0) {
    *error = "cannot read VmHWM from /proc/self/status";
    return false;
  }
  return true;
}

}  // namespace

bool RunRelayMemory(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error) {
  bool smallReset = false;
  bool largeReset = false;
  unsigned long long small = 0;
  unsigned long long large = 0;
  // Small first: without a reset the peak only grows, and the ratio then still bounds the
  // large job's growth from above.
  if (!PeakOfJob(machine, options, options.memorySmallBytes, &smallReset, &small, error)) return false;
  if (!PeakOfJob(machine, options, options.memoryLargeBytes, &largeReset, &large, error)) return false;
  double ratio = static_cast<double>(large) / static_cast<double>(small);
  ReportRow row;
  row.figure = "relay-memory";
  row.measured =
      Format("%.1f MiB peak, %llu MiB job", static_cast<double>(large) / 1024, options.memoryLargeBytes >> 20);
  row.reference =
      Format("%.1f MiB peak, %llu MiB job", static_cast<double>(small) / 1024, options.memorySmallBytes >> 20);
  row.ratio = ratio;
  row.goal = "<= 1.05";
  row.met = ratio <= 1.05;
  report->AddRow(row);
  report->AddValue("relay-memory-ratio", ratio, 3);
  report->AddNote(std::string("relay-memory: VmHWM of the process that runs the spooler and the monitor, at 64 KiB "
                              "buffers; ") +
                  (smallReset && largeReset ? "the peak was reset before each job."
                                            : "the peak could not be reset (/proc/self/clear_refs), so both "
                                              "peaks include everything before them."));
  return true;
}

}  // namespace bench
