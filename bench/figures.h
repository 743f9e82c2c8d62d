// The benchmark's figures, one file each. A figure runs its measurements on the
// benchmark's machine, with its reference in the same run, and adds its table row, notes
// and "name: value" lines to the report. False with `error` when a measurement failed.
#pragma once

#include <string>

#include "bench/bench_machine.h"
#include "bench/cpu_pinning.h"
#include "bench/report.h"

namespace hcy::bench {

struct BenchOptions {
  bool quick = false;
  unsigned repeats = 32;                        // timed chunk pairs per buffer size
  unsigned long long chunkBytes = 64ull << 20;  // bytes of one chunk
  unsigned long long memorySmallBytes = 1ull << 20;
  unsigned long long memoryLargeBytes = 1ull << 30;
  unsigned latencyJobs = 15;
  unsigned concurrentRounds = 9;
  unsigned long long concurrentJobBytes = 512ull << 20;  // per port and round
  CpuPair cpus;                                          // where writers and readers run
};

typedef bool (*FigureRun)(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);

struct Figure {
  const char* name;  // as given on the command line
  const char* summary;
  FigureRun run;
};

// relay-4KiB-ratio, relay-64KiB-ratio, relay-1MiB-ratio.
bool RunRelayThroughput(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// memory-1GiB-over-1MiB.
bool RunRelayMemory(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// concurrent-16-ratio.
bool RunConcurrentRelay(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// enum-ports-*, log-line-*, retention-sweep-*: run by the helper program bench_monitor_parts.
bool RunEnumPortsPart(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
bool RunLogLinePart(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
bool RunRetentionSweepPart(const BenchMachine& machine, const BenchOptions& options, Report* report,
                           std::string* error);
// client-path-ratio.
bool RunClientPath(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// start-latency-ms, start-latency-ratio, start-latency-over-fixed-waits.
bool RunStartLatency(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);
// cups-1GiB-ratio (cups-64MiB-ratio with --quick), cups-start-latency-ratio and their times;
// as root only, otherwise a note says why it was skipped.
bool RunCupsPath(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error);

// Every figure, in the order a full run measures them.
inline constexpr Figure kFigures[] = {
    {"throughput", "relay throughput at 4 KiB, 64 KiB and 1 MiB buffers against a raw Unix socket pair",
     RunRelayThroughput},
    {"concurrent", "16 ports relaying at once against 16 raw socket pairs at once", RunConcurrentRelay},
    {"client-path", "StartDocPrinterW/WritePrinter of a job to its end against a raw Unix socket pair", RunClientPath},
    {"memory", "peak resident memory of a 1 GiB job against a 1 MiB job", RunRelayMemory},
    {"latency", "job start latency against the 250 ms poll floor, and its pieces", RunStartLatency},
    {"enum-ports", "EnumPorts time per port at 100, 1,000 and 10,000 ports", RunEnumPortsPart},
    {"log-line", "one WriteLog line against a plain append of the same bytes", RunLogLinePart},
    {"retention-sweep", "one retention sweep over 1,000 log files against listing and deleting them",
     RunRetentionSweepPart},
    {"cups", "a job through a private cupsd's halcyra queue against the same job through halcyra print", RunCupsPath},
};

}  // namespace hcy::bench
