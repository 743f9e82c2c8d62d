// Sixteen ports relaying at once: 16 jobs, each on a port and printer of its own, through
// the monitor into 16 discard UIs, against 16 raw Unix socket pairs (the same write size
// and zero-byte probes, each read by a child process) moving the same bytes at once.
//
// Every relayed job first waits, once its StartDocPort has returned, until all 16 have
// started; from that release to the last job's last WritePort return is the relay's time,
// so the 16 job starts (each about a third of a second of fixed waits) stay out of it. The
// raw side releases its 16 writer threads the same way. A round is one relay run and one
// raw run, in alternating order; the figure is the median of the rounds' throughput ratios. Nothing is pinned:
// 32 writers and readers share the machine's CPUs on both sides alike.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/clock.h"
#include "bench/figures.h"
#include "bench/raw_socket_pair.h"
#include "bench/relay_job.h"
#include "spooler/spooler.h"

namespace hcy::bench {
namespace {

constexpr unsigned kLanes = 16;
constexpr DWORD kBufferBytes = 65536;
constexpr double kGoal = 0.9;
constexpr char16_t kMonitorName[] = u"Halcyra Monitor";
// A lane that has not started when the others have waited this long fails the round.
constexpr auto kStartWait = std::chrono::seconds(60);

// Releases its waiters together once `count` have arrived, and notes the instant.
struct StartLine {
  std::mutex lock;
  std::condition_variable all;
  unsigned arrived = 0;
  unsigned count = 0;
  long long releasedNs = 0;

  bool Arrive() {
    std::unique_lock<std::mutex> hold(lock);
    if (++arrived == count) {
      releasedNs = MonotonicNs();
      all.notify_all();
      return true;
    }
    return all.wait_for(hold, kStartWait, [&] { return arrived >= count; });
  }
};

std::u16string Text16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Lane 0 is the machine's port and printer; lanes 1 to 15 get HALCYRA2: to HALCYRA16: and
// the printers "Halcyra 2" to "Halcyra 16", added once.
bool AddLanes(const BenchMachine& machine, std::vector<std::u16string>* ports, std::vector<std::u16string>* printers,
              std::string* error) {
  static bool added = false;
  ports->assign(1, machine.port);
  printers->assign(1, machine.printer);
  for (unsigned lane = 1; lane < kLanes; ++lane) {
    ports->push_back(Text16("HALCYRA" + std::to_string(lane + 1) + ":"));
    printers->push_back(Text16("Halcyra " + std::to_string(lane + 1)));
  }
  if (added) return true;
  for (unsigned lane = 1; lane < kLanes; ++lane) {
    std::u16string port = (*ports)[lane];
    PORT_INFO_1W info{port.data()};
    if (!AddPortExW(nullptr, 1, reinterpret_cast<LPBYTE>(&info), const_cast<LPWSTR>(kMonitorName))) {
      *error = "AddPortEx of lane " + std::to_string(lane) + " failed (error " + std::to_string(GetLastError()) + ")";
      return false;
    }
    std::u16string driver = SPOOLER_RAW_DRIVER;
    std::u16string processor = SPOOLER_PRINT_PROCESSOR;
    PRINTER_INFO_2W printer{};
    printer.pPrinterName = (*printers)[lane].data();
    printer.pPortName = port.data();
    printer.pDriverName = driver.data();
    printer.pPrintProcessor = processor.data();
    HANDLE handle = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&printer));
    if (!handle) {
      *error = "adding the printer of lane " + std::to_string(lane) + " failed (error " +
               std::to_string(GetLastError()) + ")";
      return false;
    }
    ClosePrinter(handle);
  }
  added = true;
  return true;
}

double MiBPerSecond(unsigned long long bytes, long long ns) {
  return static_cast<double>(bytes) / (1 << 20) / NsToSeconds(ns);
}

// One relay run: aggregate MiB/s of the 16 jobs from their common start.
bool RelayRound(const BenchMachine& machine, const std::vector<std::u16string>& ports,
                const std::vector<std::u16string>& printers, unsigned long long jobBytes, double* rate,
                std::string* error) {
  StartLine line;
  line.count = kLanes;
  std::vector<RelayJobPlan> plans(kLanes);
  std::vector<RelayJobTimes> times(kLanes);
  std::vector<RelayJobRun> runs(kLanes);
  unsigned started = 0;
  bool ok = true;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    RelayJobPlan& plan = plans[lane];
    plan.bufferBytes = kBufferBytes;
    plan.totalBytes = jobBytes;
    plan.port = ports[lane];
    plan.printer = printers[lane];
    plan.afterStart = [&line](std::string* startError) {
      if (line.Arrive()) return true;
      *startError = "the other lanes did not start";
      return false;
    };
    if (!StartRelayJob(machine, plan, &times[lane], &runs[lane], error)) {
      ok = false;
      break;
    }
    ++started;
  }
  if (!ok) {
    // The lanes that did start give up at their start line; they must end before `runs` goes.
    std::string ignored;
    for (unsigned lane = 0; lane < started; ++lane) FinishRelayJob(&runs[lane], &ignored);
    return false;
  }
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    std::string laneError;
    if (!FinishRelayJob(&runs[lane], &laneError) && ok) {
      *error = laneError;
      ok = false;
    }
  }
  if (!ok) return false;
  long long end = 0;
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    UiTrace trace;
    if (!CheckJobReachedUi(machine, plans[lane], times[lane], &trace, error)) return false;
    end = std::max(end, times[lane].lastWriteReturnedNs);
  }
  *rate = MiBPerSecond(jobBytes * kLanes, end - line.releasedNs);
  return true;
}

// One raw run: 16 socket pairs, a writer thread each, from their common start.
bool RawRound(unsigned long long jobBytes, double* rate, std::string* error) {
  std::vector<RawPair> pairs(kLanes);
  bool ok = true;
  for (unsigned lane = 0; lane < kLanes && ok; ++lane) ok = OpenRawPair(kBufferBytes, -1, &pairs[lane], error);
  StartLine line;
  line.count = kLanes;
  std::vector<long long> endNs(kLanes, 0);
  std::vector<std::string> errors(kLanes);
  if (ok) {
    std::vector<std::thread> writers;
    for (unsigned lane = 0; lane < kLanes; ++lane) {
      writers.emplace_back([&, lane] {
        if (!line.Arrive()) {
          errors[lane] = "the other raw writers did not start";
          return;
        }
        long long ns = 0;
        if (SendRaw(&pairs[lane], jobBytes, &ns, &errors[lane])) endNs[lane] = MonotonicNs();
      });
    }
    for (std::thread& writer : writers) writer.join();
  }
  for (unsigned lane = 0; lane < kLanes; ++lane) {
    std::string closeError;
    if (!CloseRawPair(&pairs[lane], &closeError) && ok) {
      *error = closeError;
      ok = false;
    }
    if (ok && !errors[lane].empty()) {
      *error = errors[lane];
      ok = false;
    }
  }
  if (!ok) return false;
  *rate = MiBPerSecond(jobBytes * kLanes, *std::max_element(endNs.begin(), endNs.end()) - line.releasedNs);
  return true;
}

}  // namespace

bool RunConcurrentRelay(const BenchMachine& machine, const BenchOptions& options, Report* report,
                        std::string* error) {
  std::vector<std::u16string> ports;
  std::vector<std::u16string> printers;
  if (!AddLanes(machine, &ports, &printers, error)) return false;
  // Sixteen discard UIs must not share the one reader CPU of the other figures.
  const char* readerCpu = getenv(kReaderCpuVariable);
  std::string savedCpu = readerCpu != nullptr ? readerCpu : "";
  unsetenv(kReaderCpuVariable);
  std::vector<double> relayRates;
  std::vector<double> rawRates;
  std::vector<double> ratios;
  bool ok = true;
  for (unsigned round = 0; round < options.concurrentRounds && ok; ++round) {
    double relay = 0;
    double raw = 0;
    // The order alternates, so a load that grows or shrinks over the run favours neither side.
    if (round % 2 == 0) {
      ok = RelayRound(machine, ports, printers, options.concurrentJobBytes, &relay, error) &&
           RawRound(options.concurrentJobBytes, &raw, error);
    } else {
      ok = RawRound(options.concurrentJobBytes, &raw, error) &&
           RelayRound(machine, ports, printers, options.concurrentJobBytes, &relay, error);
    }
    if (!ok) break;
    relayRates.push_back(relay);
    rawRates.push_back(raw);
    ratios.push_back(relay / raw);
  }
  if (!savedCpu.empty()) setenv(kReaderCpuVariable, savedCpu.c_str(), 1);
  if (!ok) return false;
  double ratio = Median(ratios);
  ReportRow row;
  row.figure = "concurrent-16";
  row.measured = Format("%.0f MiB/s over 16 ports", Median(relayRates));
  row.reference = Format("%.0f MiB/s over 16 raw pairs", Median(rawRates));
  row.ratio = ratio;
  row.goal = Format(">= %.2f", kGoal);
  row.met = ratio >= kGoal;
  report->AddRow(row);
  report->AddValue("concurrent-16-ratio", ratio, 3);
  report->AddNote(Format("concurrent-16: %u rounds of 16 jobs of %llu MiB at 64 KiB buffers, then 16 raw pairs "
                         "moving as much; aggregate rate from the common start to the last write; ratio = median "
                         "of the rounds' ratios (lowest %.3f, highest %.3f).",
                         options.concurrentRounds, options.concurrentJobBytes >> 20,
                         *std::min_element(ratios.begin(), ratios.end()),
                         *std::max_element(ratios.begin(), ratios.end())));
  return true;
}

}  // namespace hcy::bench
