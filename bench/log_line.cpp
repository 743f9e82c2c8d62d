// The cost of one log line: WriteLog of a typical line of the job path into the day's file
// (which opens the file, checks it, appends the line and closes it again), against a plain
// CreateFileW / SetFilePointer / WriteFile / CloseHandle of the same bytes into another
// file of the same folder. The two alternate, so both see the same load; each is the
// median over many lines.
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/clock.h"
#include "bench/monitor_parts.h"
#include "log/log_writer.h"

namespace hcy::bench {
namespace {

constexpr unsigned kLines = 4000;
constexpr unsigned kQuickLines = 500;
// A line of the job's start: the tag, result and detail the job path writes once the UI
// program's pipe is open.
constexpr char16_t kTag[] = u"Qv3StartDocPort : CreateFile";
constexpr char16_t kResult[] = u"TRUE";
constexpr char16_t kDetail[] = u"\\\\.\\pipe\\zolHalcyra_HALCYRA1__4711_b2c7e8f0";
constexpr char16_t kReferenceFile[] = u"C:\\ProgramData\\Corvantis\\Halcyra\\bench-reference.log";

// The bytes of such a line as WriteLog writes them (the stamp and times have fixed widths).
std::string ReferenceLine() {
  std::string line = "2026-12-22 21:04:05,  0.001234,000.000056,";
  for (const char16_t* text : {kTag, kResult}) {
    for (const char16_t* c = text; *c != 0; ++c) line += static_cast<char>(*c);
    line += ',';
  }
  for (const char16_t* c = kDetail; *c != 0; ++c) line += static_cast<char>(*c);
  return line + "\r\n";
}

bool PlainAppend(const std::string& line) {
  HANDLE file = CreateFileW(kReferenceFile, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LONG high = 0;
  SetFilePointer(file, 0, &high, FILE_END);
  DWORD written = 0;
  BOOL wrote = WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
  return wrote && written == line.size();
}

// The size of a file by its host path, or -1.
long long FileBytes(const std::string& path) {
  std::error_code failure;
  auto size = std::filesystem::file_size(path, failure);
  return failure ? -1 : static_cast<long long>(size);
}

}  // namespace

bool RunLogLine(const PartsOptions& options, Report* report, std::string* error) {
  std::string root;
  if (!EnterScratchRoot(&root, error)) return false;
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  SetLogCounterFrequency(frequency.QuadPart);
  PrepareLogPath();
  WriteLog(TRUE, u"Start", u"", u"Qv3StartDocPort");

  SYSTEMTIME today;
  GetLocalTime(&today);
  std::string folder = root + "/drive_c/ProgramData/Corvantis/Halcyra/";
  std::string name = Format("zolCL_%04d%02d%02d.log", today.wYear, today.wMonth, today.wDay);
  std::string logFile = folder + name;
  long long logBefore = FileBytes(logFile);

  std::string line = ReferenceLine();
  unsigned lines = options.quick ? kQuickLines : kLines;
  std::vector<double> logUs;
  std::vector<double> plainUs;
  bool ok = logBefore > 0;
  if (!ok) *error = "WriteLog did not create the day's file " + name;
  for (unsigned i = 0; i < lines && ok; ++i) {
    long long start = MonotonicNs();
    WriteLog(FALSE, kResult, kDetail, kTag);
    long long middle = MonotonicNs();
    ok = PlainAppend(line);
    long long end = MonotonicNs();
    if (!ok) *error = "the plain append failed (error " + std::to_string(GetLastError()) + ")";
    logUs.push_back(static_cast<double>(middle - start) / 1e3);
    plainUs.push_back(static_cast<double>(end - middle) / 1e3);
  }
  // Every line must have reached the file, at the length of the reference's line.
  long long logGrowth = FileBytes(logFile) - logBefore;
  long long plainGrowth = FileBytes(folder + "bench-reference.log");
  RemoveScratchRoot(root);
  if (!ok) return false;
  if (logGrowth != static_cast<long long>(lines * line.size()) || plainGrowth != logGrowth) {
    *error = Format("the day's file grew by %lld bytes and the reference file by %lld, expected %zu", logGrowth,
                    plainGrowth, lines * line.size());
    return false;
  }
  double logLine = Median(logUs);
  double plain = Median(plainUs);
  ReportRow row;
  row.figure = "log-line";
  row.measured = Format("%.2f us WriteLog", logLine);
  row.reference = Format("%.2f us plain append", plain);
  row.ratio = logLine / plain;
  report->AddRow(row);
  report->AddValue("log-line-us", logLine, 2);
  report->AddValue("log-line-ratio", row.ratio, 3);
  report->AddNote(Format("log-line: median of %u lines of %zu bytes, each WriteLog followed by a plain "
                         "CreateFileW/SetFilePointer/WriteFile/CloseHandle of the same bytes into another file.",
                         lines, line.size()));
  return true;
}

}  // namespace hcy::bench
