// Memory flat in job size: the peak resident memory (VmHWM) of this process, where the
// spooler and the monitor run, over a 1 GiB job against a 1 MiB job, both at 64 KiB buffers.
// The peak is reset before each job by writing "5" to /proc/self/clear_refs (which sets
// VmHWM back to the current resident size), so each job's peak is its own. The two sizes
// alternate over a few jobs each, and each side is the median of its peaks.
#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "bench/relay_job.h"

namespace hcy::bench {
namespace {

constexpr DWORD kBufferBytes = 65536;
constexpr unsigned kJobsPerSize = 3;
constexpr double kGoal = 1.05;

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
               double* peakKiB, std::string* error) {
  RelayJobPlan plan;
  plan.bufferBytes = kBufferBytes;
  plan.totalBytes = totalBytes;
  plan.writerCpu = options.cpus.writer;
  *reset = ResetPeak() && *reset;
  RelayJobTimes times;
  if (!RunRelayJob(machine, plan, &times, error)) return false;
  unsigned long long peak = PeakKiB();
  UiTrace trace;
  if (!CheckJobReachedUi(machine, plan, times, &trace, error)) return false;
  if (peak == 0) {
    *error = "cannot read VmHWM from /proc/self/status";
    return false;
  }
  *peakKiB = static_cast<double>(peak);
  return true;
}

std::string SizeText(unsigned long long bytes) {
  return bytes >= (1ull << 30) && bytes % (1ull << 30) == 0 ? Format("%lluGiB", bytes >> 30)
                                                            : Format("%lluMiB", bytes >> 20);
}

}  // namespace

bool RunRelayMemory(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error) {
  bool reset = true;
  std::vector<double> small;
  std::vector<double> large;
  for (unsigned job = 0; job < kJobsPerSize; ++job) {
    double peak = 0;
    if (!PeakOfJob(machine, options, options.memorySmallBytes, &reset, &peak, error)) return false;
    small.push_back(peak);
    if (!PeakOfJob(machine, options, options.memoryLargeBytes, &reset, &peak, error)) return false;
    large.push_back(peak);
  }
  double smallPeak = Median(small);
  double largePeak = Median(large);
  double ratio = largePeak / smallPeak;
  std::string name =
      "memory-" + SizeText(options.memoryLargeBytes) + "-over-" + SizeText(options.memorySmallBytes);
  ReportRow row;
  row.figure = name;
  row.measured = Format("%.1f MiB peak, %s job", largePeak / 1024, SizeText(options.memoryLargeBytes).c_str());
  row.reference = Format("%.1f MiB peak, %s job", smallPeak / 1024, SizeText(options.memorySmallBytes).c_str());
  row.ratio = ratio;
  row.goal = Format("<= %.2f", kGoal);
  row.met = ratio <= kGoal;
  report->AddRow(row);
  report->AddValue(name, ratio, 3);
  report->AddNote(Format("%s: VmHWM of the process that runs the spooler and the monitor, 64 KiB buffers, "
                         "median of %u jobs per size, the sizes alternating; ",
                         name.c_str(), kJobsPerSize) +
                  (reset ? "the peak was reset (/proc/self/clear_refs) before each job."
                         : "the peak could not be reset (/proc/self/clear_refs), so every peak includes "
                           "everything before it."));
  return true;
}

}  // namespace hcy::bench
