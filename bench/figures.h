// The benchmark's figures, one file each. A figure runs its measurements on the
// benchmark's machine, with its reference in the same run, and adds its table row, notes
// and "name: value" lines to the report. False with `error` when a measurement failed.
#pragma once

#include <string>

#include "bench/bench_machine.h"
#include "bench/cpu_pinning.h"
#include "bench/report.h"

namespace bench {

struct BenchOptions {
  unsigned repeats = 32;                        // timed chunk pairs per buffer size
  unsigned long long chunkBytes = 64ull << 20;  // bytes of one chunk
  unsigned long long memorySmallBytes = 16ull << 20;
  unsigned long long memoryLargeBytes = 512ull << 20;
  unsigned latencyJobs = 15;
  CpuPair cpus;  // where writers and readers run
};

typedef bool (*FigureRun)(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);

struct Figure {
  const char* name;  // as given on the command line
  const char* summary;
  FigureRun run;
};

// relay-4KiB-ratio, relay-64KiB-ratio, relay-1MiB-ratio.
bool RunRelayThroughput(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// relay-memory-ratio.
bool RunRelayMemory(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// start-latency-ms, start-latency-ratio.
bool RunStartLatency(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);

// Every figure, in the order a full run measures them.
inline constexpr Figure kFigures[] = {
    {"throughput", "relay throughput at 4 KiB, 64 KiB and 1 MiB buffers against a raw Unix socket pair",
     RunRelayThroughput},
    {"memory", "peak resident memory of a large job against a small one", RunRelayMemory},
    {"latency", "job start latency against the 250 ms poll floor", RunStartLatency},
};

}  // namespace bench
