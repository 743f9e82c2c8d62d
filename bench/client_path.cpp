// The client API's path, as a Windows program prints: OpenPrinterW, StartDocPrinterW,
// WritePrinter of the document in 64 KiB pieces, EndDocPrinter; the spooler spools it, its
// engine reads the spool file and relays it through the monitor into the discard UI. Timed
// from StartDocPrinterW to the job's end, against a raw Unix socket pair moving the same
// bytes in the same write size. The job's start (the monitor's fixed waits for the UI
// program, about 350 ms) is inside the client's time; the note gives the spooling alone.
#include <algorithm>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/figures.h"
#include "bench/raw_socket_pair.h"
#include "bench/ui_trace.h"
#include "spooler/spooler.h"

namespace hcy::bench {
namespace {

constexpr DWORD kWriteBytes = 65536;
constexpr unsigned kRounds = 3;
constexpr DWORD kJobWaitMs = 120'000;

std::string Failure(const char* call) {
  return std::string(call) + " failed (error " + std::to_string(GetLastError()) + ")";
}

double MiBPerSecond(unsigned long long bytes, long long ns) {
  return static_cast<double>(bytes) / (1 << 20) / NsToSeconds(ns);
}

struct ClientTimes {
  long long spoolNs = 0;  // StartDocPrinterW to EndDocPrinter's return
  long long totalNs = 0;  // StartDocPrinterW to the job's end
};

// Prints `bytes` through the client API and waits for the job's end.
bool PrintThroughClient(const BenchMachine& machine, unsigned long long bytes, ClientTimes* times,
                        std::string* error) {
  std::u16string printerName = machine.printer;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printerName.data(), &printer, nullptr)) {
    *error = Failure("OpenPrinterW");
    return false;
  }
  std::vector<BYTE> buffer(kWriteBytes);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<BYTE>(i * 131 + 7);
  std::u16string document = u"bench";
  std::u16string datatype = u"RAW";
  DOC_INFO_1W doc{document.data(), nullptr, datatype.data()};
  long long start = MonotonicNs();
  DWORD jobId = StartDocPrinterW(printer, 1, reinterpret_cast<LPBYTE>(&doc));
  bool ok = jobId != 0;
  if (!ok) *error = Failure("StartDocPrinterW");
  for (unsigned long long sent = 0; ok && sent < bytes;) {
    DWORD length = static_cast<DWORD>(std::min<unsigned long long>(kWriteBytes, bytes - sent));
    DWORD written = 0;
    ok = WritePrinter(printer, buffer.data(), length, &written) && written == length;
    if (!ok) *error = Failure("WritePrinter");
    sent += length;
  }
  if (ok && !EndDocPrinter(printer)) {
    *error = Failure("EndDocPrinter");
    ok = false;
  }
  times->spoolNs = MonotonicNs() - start;
  SpoolerJobResult result{};
  if (ok && !SpoolerWaitJob(jobId, kJobWaitMs, &result)) {
    *error = "job " + std::to_string(jobId) + " did not end in time";
    ok = false;
  }
  times->totalNs = MonotonicNs() - start;
  ClosePrinter(printer);
  if (!ok) return false;
  if (result.bytesAccepted != bytes || !(result.status & JOB_STATUS_COMPLETE)) {
    *error = "job " + std::to_string(jobId) + ": the port took " + std::to_string(result.bytesAccepted) + " of " +
             std::to_string(bytes) + " bytes (status " + std::to_string(result.status) + ")";
    return false;
  }
  UiTrace trace;
  if (!WaitForUiTrace(machine.traceFolder, jobId, 30'000, &trace)) {
    *error = "the discard UI left no trace for job " + std::to_string(jobId);
    return false;
  }
  return true;
}

}  // namespace

bool RunClientPath(const BenchMachine& machine, const BenchOptions& options, Report* report, std::string* error) {
  unsigned long long bytes = options.quick ? 64ull << 20 : 512ull << 20;
  std::vector<double> clientRates;
  std::vector<double> spoolRates;
  std::vector<double> rawRates;
  std::vector<double> ratios;
  for (unsigned round = 0; round < kRounds; ++round) {
    ClientTimes times;
    if (!PrintThroughClient(machine, bytes, &times, error)) return false;
    RawPair raw;
    if (!OpenRawPair(kWriteBytes, options.cpus.reader, &raw, error)) return false;
    long long rawNs = 0;
    bool sent = SendRaw(&raw, bytes, &rawNs, error);
    std::string closeError;
    bool closed = CloseRawPair(&raw, &closeError);
    if (!sent) return false;
    if (!closed) {
      *error = closeError;
      return false;
    }
    clientRates.push_back(MiBPerSecond(bytes, times.totalNs));
    spoolRates.push_back(MiBPerSecond(bytes, times.spoolNs));
    rawRates.push_back(MiBPerSecond(bytes, rawNs));
    ratios.push_back(clientRates.back() / rawRates.back());
  }
  ReportRow row;
  row.figure = "client-path";
  row.measured = Format("%.0f MiB/s", Median(clientRates));
  row.reference = Format("%.0f MiB/s raw", Median(rawRates));
  row.ratio = Median(ratios);
  report->AddRow(row);
  report->AddValue("client-path-ratio", row.ratio, 3);
  report->AddNote(Format("client-path: %u jobs of %llu MiB through StartDocPrinterW, WritePrinter (64 KiB) and "
                         "EndDocPrinter to the job's end, each against a raw pair moving as much; median; spooling "
                         "alone (StartDocPrinterW to EndDocPrinter) %.0f MiB/s; the job's start is inside the time.",
                         kRounds, bytes >> 20, Median(spoolRates)));
  return true;
}

}  // namespace hcy::bench
