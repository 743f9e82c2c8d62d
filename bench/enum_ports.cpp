// Port enumeration at 100, 1,000 and 10,000 ports: the time per port of one enumeration as
// the spooler makes it (a size query with no buffer, then the fill into a buffer of the
// size it asked for), at levels 1 and 2, the median of many such enumerations. The figure
// is the costlier level's time per port, and its flatness: the time per port at 10,000
// ports over the time at 100.
//
// Each count gets a fresh machine root whose registry already holds the monitor's ports
// (written as the registry file, one value per port, because 10,000 registry writes of a
// growing file would take minutes), and a monitor started on it by InitializePrintMonitor2,
// which reads them into its port list as at a spooler start.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/monitor_parts.h"
#include "monitor/monitor_entry.h"
#include "spooler/spooler.h"

namespace hcy::bench {
namespace {

constexpr char16_t kMonitorName[] = u"Halcyra Bench";
constexpr unsigned kCounts[] = {100, 1000, 10000};
constexpr size_t kCountCount = sizeof kCounts / sizeof kCounts[0];
constexpr DWORD kLevels[] = {1, 2};
// Ports enumerated per level and count: enough enumerations that the median is steady.
constexpr unsigned long long kPortsPerLevel = 1'000'000;
constexpr unsigned kMinimumRepeats = 10;
constexpr unsigned kPasses = 2;
constexpr double kFlatnessGoal = 1.25;

std::string PortName(unsigned index) { return "BENCH" + std::to_string(index) + ":"; }

bool WriteRegistry(const std::string& root, unsigned count, std::string* error) {
  std::string path = root + "/registry/system.reg";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "Windows Registry Editor Version 5.00\n\n"
      << "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Halcyra Bench\\Ports]\n";
  for (unsigned i = 1; i <= count; ++i) out << '"' << PortName(i) << "\"=\"\"\n";
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

struct CountResult {
  double nsPerPort[2] = {};  // per level
  DWORD bytes[2] = {};       // the buffer each level needed
  double registryMs = 0;     // the first open of the monitor's key, reading the registry file
  double startMs = 0;        // InitializePrintMonitor2, reading the ports
};

// One enumeration in the spooler's two calls; its time in ns, or -1 when it went wrong.
long long EnumerateOnce(const MONITOR2* table, HANDLE monitor, DWORD level, std::vector<BYTE>* buffer,
                        unsigned count, std::string* error) {
  DWORD needed = 0;
  DWORD returned = 0;
  long long start = MonotonicNs();
  BOOL sized = table->pfnEnumPorts(monitor, nullptr, level, nullptr, 0, &needed, &returned);
  DWORD sizeError = GetLastError();
  if (buffer->size() < needed) buffer->resize(needed);
  BOOL filled = table->pfnEnumPorts(monitor, nullptr, level, buffer->data(), needed, &needed, &returned);
  long long ns = MonotonicNs() - start;
  if (sized || sizeError != ERROR_INSUFFICIENT_BUFFER || !filled || returned != count) {
    *error = Format("EnumPorts level %lu of %u ports: size query %s (error %lu), fill %s with %lu ports",
                    static_cast<unsigned long>(level), count, sized ? "succeeded" : "failed",
                    static_cast<unsigned long>(sizeError), filled ? "succeeded" : "failed",
                    static_cast<unsigned long>(returned));
    return -1;
  }
  return ns;
}

// Enumerates on a started monitor, both levels.
bool EnumerateLevels(const PartsOptions& options, const MONITOR2* table, HANDLE monitor, unsigned count,
                     CountResult* result, std::string* error) {
  unsigned long long budget = (options.quick ? kPortsPerLevel / 10 : kPortsPerLevel) / kPasses;
  unsigned repeats = static_cast<unsigned>(std::max<unsigned long long>(kMinimumRepeats, budget / count));
  std::vector<BYTE> buffer;
  for (size_t l = 0; l < 2; ++l) {
    std::vector<double> samples;
    for (unsigned r = 0; r < repeats; ++r) {
      long long ns = EnumerateOnce(table, monitor, kLevels[l], &buffer, count, error);
      if (ns < 0) return false;
      samples.push_back(static_cast<double>(ns));
    }
    result->nsPerPort[l] = Median(samples) / count;
    DWORD needed = 0;
    DWORD returned = 0;
    table->pfnEnumPorts(monitor, nullptr, kLevels[l], nullptr, 0, &needed, &returned);
    result->bytes[l] = needed;
  }
  return true;
}

bool MeasureCount(const PartsOptions& options, unsigned count, CountResult* result, std::string* error) {
  std::string root;
  if (!EnterScratchRoot(&root, error)) return false;
  MONITORINIT* init = nullptr;
  bool measured = false;
  if (WriteRegistry(root, count, error)) {
    long long opening = MonotonicNs();
    BOOL created = SpoolerCreateMonitorInit(kMonitorName, &init);
    result->registryMs = NsToMs(MonotonicNs() - opening);
    if (!created) *error = "SpoolerCreateMonitorInit failed (error " + std::to_string(GetLastError()) + ")";
  }
  if (init != nullptr) {
    HANDLE monitor = nullptr;
    long long starting = MonotonicNs();
    const MONITOR2* table = InitializePrintMonitor2(init, &monitor);
    result->startMs = NsToMs(MonotonicNs() - starting);
    if (table == nullptr) {
      *error = "InitializePrintMonitor2 failed (error " + std::to_string(GetLastError()) + ")";
    } else {
      measured = EnumerateLevels(options, table, monitor, count, result, error);
      table->pfnShutdown(monitor);
    }
    SpoolerFreeMonitorInit(init);
  }
  RemoveScratchRoot(root);
  return measured;
}

}  // namespace

bool RunEnumPorts(const PartsOptions& options, Report* report, std::string* error) {
  // The counts take turns over a few passes, and each keeps its lowest median: a shared
  // machine slows some passes down, and flatness compares counts measured in different
  // seconds.
  CountResult results[kCountCount];
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    for (size_t c = 0; c < kCountCount; ++c) {
      CountResult result;
      if (!MeasureCount(options, kCounts[c], &result, error)) return false;
      for (size_t l = 0; l < 2; ++l) {
        if (pass == 0 || result.nsPerPort[l] < results[c].nsPerPort[l]) results[c].nsPerPort[l] = result.nsPerPort[l];
        results[c].bytes[l] = result.bytes[l];
      }
      results[c].startMs = result.startMs;
      results[c].registryMs = result.registryMs;
    }
  }
  // The level that costs more per port at the largest count stands for the figure.
  size_t level = results[kCountCount - 1].nsPerPort[1] >= results[kCountCount - 1].nsPerPort[0] ? 1 : 0;
  double base = results[0].nsPerPort[level];
  std::string levels = "enum-ports: ns per port at level 1 / level 2:";
  for (size_t c = 0; c < kCountCount; ++c) {
    double perPort = results[c].nsPerPort[level];
    report->AddValue(Format("enum-ports-%u-ns-per-port", kCounts[c]), perPort, 1);
    levels += Format(" %u ports %.1f / %.1f (%lu / %lu bytes)%s", kCounts[c], results[c].nsPerPort[0],
                     results[c].nsPerPort[1], static_cast<unsigned long>(results[c].bytes[0]),
                     static_cast<unsigned long>(results[c].bytes[1]), c + 1 < kCountCount ? "," : "");
    if (c == 0) continue;
    ReportRow row;
    row.figure = Format("enum-ports-%u", kCounts[c]);
    row.measured = Format("%.1f ns/port at %u", perPort, kCounts[c]);
    row.reference = Format("%.1f ns/port at %u", base, kCounts[0]);
    row.ratio = perPort / base;
    row.goal = Format("<= %.2f", kFlatnessGoal);
    row.met = row.ratio <= kFlatnessGoal;
    report->AddRow(row);
  }
  report->AddValue("enum-ports-flatness", results[kCountCount - 1].nsPerPort[level] / base, 3);
  report->AddNote(Format("enum-ports: level %zu (the costlier); one enumeration = size query + fill; per count "
                         "the lowest of %u passes' medians, %llu ports' worth of enumerations per pass; "
                         "flatness = per port at %u over per port at %u.",
                         level + 1, kPasses, (options.quick ? kPortsPerLevel / 10 : kPortsPerLevel) / kPasses,
                         kCounts[kCountCount - 1], kCounts[0]));
  report->AddNote(levels);
  std::string starts =
      "enum-ports: not part of the figure: reading the registry file, then InitializePrintMonitor2 reading the "
      "ports:";
  for (size_t c = 0; c < kCountCount; ++c) {
    starts += Format(" %u ports %.1f + %.1f ms%s", kCounts[c], results[c].registryMs, results[c].startMs,
                     c + 1 < kCountCount ? "," : "");
  }
  report->AddNote(starts);
  return true;
}

}  // namespace hcy::bench
