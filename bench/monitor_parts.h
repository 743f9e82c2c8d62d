// The figures that call into the monitor's own sources rather than through the spooler: port
// enumeration, one log line and one retention sweep. They run in a helper program of their
// own (bench_monitor_parts), linked with the monitor's sources, because those keep
// process-wide state (the last MONITORINIT, the log's path and timer) that the monitor the
// spooler loaded in halcyra_bench already owns. Each figure works in fresh machine roots of
// its own and adds its rows, notes and values to the report, which the helper hands back
// to halcyra_bench serialized.
#pragma once

#include <string>

#include "bench/report.h"

namespace hcy::bench {

struct PartsOptions {
  bool quick = false;  // fewer repetitions
};

// Makes an empty machine root in a fresh temporary folder and switches this process to it.
bool EnterScratchRoot(std::string* root, std::string* error);
// Removes a root that EnterScratchRoot made.
void RemoveScratchRoot(const std::string& root);

// enum-ports-100-ns-per-port, enum-ports-1000-ns-per-port, enum-ports-10000-ns-per-port,
// enum-ports-flatness.
bool RunEnumPorts(const PartsOptions& options, Report* report, std::string* error);
// log-line-us, log-line-ratio.
bool RunLogLine(const PartsOptions& options, Report* report, std::string* error);
// retention-sweep-1000-ms, retention-sweep-ratio.
bool RunRetentionSweep(const PartsOptions& options, Report* report, std::string* error);

}  // namespace hcy::bench
