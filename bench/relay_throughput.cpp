// Relay throughput: the same bytes, in the same buffer sizes, relayed through
// StartDocPort/WritePort/EndDocPort into the discard UI and moved over a raw Unix socket
// pair, in alternating chunks.
//
// Per buffer size one relayed job carries `repeats` chunks of `chunkBytes`; after each of
// its chunks the same thread sends a chunk as large over the raw pair. Each chunk is timed
// from its first write's call to its last write's return, and the figure is the median of
// the chunk pairs' throughput ratios: a pair runs within milliseconds, under the same load
// from the rest of the machine, which a shared machine changes from one second to the next.
// Job start and end stay out of the chunks; EndDocPort's time is reported beside them.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/figures.h"
#include "bench/raw_socket_pair.h"
#include "bench/relay_job.h"
#include "bench/ui_trace.h"

namespace hcy::bench {
namespace {

struct BufferSize {
  const char* label;
  DWORD bytes;
  double goal;  // 0: none
};

constexpr BufferSize kSizes[] = {
    {"4KiB", 4096, 0.9},
    {"64KiB", 65536, 0.95},
    {"1MiB", 1u << 20, 0},
};

struct SizeResult {
  std::vector<double> relayRates;  // MiB/s per chunk
  std::vector<double> rawRates;
  std::vector<double> ratios;
  double endDocMs = 0;
};

double MiBPerSecond(unsigned long long bytes, long long ns) {
  return static_cast<double>(bytes) / (1 << 20) / NsToSeconds(ns);
}

bool MeasureSize(const BenchMachine& machine, const BenchOptions& options, DWORD bufferBytes, SizeResult* result,
                 std::string* error) {
  RawPair raw;
  if (!OpenRawPair(bufferBytes, options.cpus.reader, &raw, error)) return false;
  RelayJobPlan plan;
  plan.bufferBytes = bufferBytes;
  plan.chunkBytes = options.chunkBytes;
  plan.totalBytes = options.chunkBytes * options.repeats;
  plan.writerCpu = options.cpus.writer;
  plan.afterChunk = [&](unsigned, std::string* chunkError) {
    long long ns = 0;
    if (!SendRaw(&raw, options.chunkBytes, &ns, chunkError)) return false;
    result->rawRates.push_back(MiBPerSecond(options.chunkBytes, ns));
    return true;
  };
  RelayJobTimes times;
  bool relayed = RunRelayJob(machine, plan, &times, error);
  std::string closeError;
  bool closed = CloseRawPair(&raw, &closeError);
  if (!relayed) return false;
  if (!closed) {
    *error = closeError;
    return false;
  }
  UiTrace trace;
  if (!CheckJobReachedUi(machine, plan, times, &trace, error)) return false;
  for (size_t chunk = 0; chunk < times.chunkNs.size() && chunk < result->rawRates.size(); ++chunk) {
    double relayRate = MiBPerSecond(options.chunkBytes, times.chunkNs[chunk]);
    result->relayRates.push_back(relayRate);
    result->ratios.push_back(relayRate / result->rawRates[chunk]);
  }
  result->endDocMs = NsToMs(times.endDocReturnedNs - times.endDocCalledNs);
  return true;
}

}  // namespace

bool RunRelayThroughput(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error) {
  constexpr size_t kCount = sizeof kSizes / sizeof kSizes[0];
  SizeResult results[kCount];
  for (size_t s = 0; s < kCount; ++s) {
    if (!MeasureSize(machine, options, kSizes[s].bytes, &results[s], error)) return false;
  }
  std::string spread = "relay-*: chunk pairs' ratios from lowest to highest:";
  std::string endDoc = "relay-*: EndDocPort (trailer, close, spooler calls, log lines), outside the chunks:";
  for (size_t s = 0; s < kCount; ++s) {
    const SizeResult& result = results[s];
    double ratio = Median(result.ratios);
    ReportRow row;
    row.figure = std::string("relay-") + kSizes[s].label;
    row.measured = Format("%.0f MiB/s", Median(result.relayRates));
    row.reference = Format("%.0f MiB/s raw", Median(result.rawRates));
    row.ratio = ratio;
    if (kSizes[s].goal > 0) {
      row.goal = Format(">= %.2f", kSizes[s].goal);
      row.met = ratio >= kSizes[s].goal;
    }
    report->AddRow(row);
    report->AddValue(row.figure + "-ratio", ratio, 3);
    const char* separator = s + 1 < kCount ? "," : "";
    spread += Format(" %s %.3f-%.3f%s", kSizes[s].label, *std::min_element(result.ratios.begin(), result.ratios.end()),
                     *std::max_element(result.ratios.begin(), result.ratios.end()), separator);
    endDoc += Format(" %s %.2f ms%s", kSizes[s].label, result.endDocMs, separator);
  }
  report->AddNote(
      Format("relay-*: per buffer size one job of %u chunks of %llu MiB, each followed by as many bytes "
             "over the raw socket pair; ratio = median of the chunk pairs' ratios, rates = medians of "
             "the chunks' rates; both sides write a zero-byte probe before every buffer.",
             options.repeats, options.chunkBytes >> 20));
  report->AddNote(spread);
  report->AddNote(endDoc);
  return true;
}

}  // namespace hcy::bench
