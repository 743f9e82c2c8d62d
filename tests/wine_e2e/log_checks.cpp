#include "tests/wine_e2e/log_checks.h"

#include <stdio.h>
#include <wchar.h>

namespace {

// "<prefix>YYYYMMDD.log" of the local date `days` days before today.
std::wstring DatedLogName(const wchar_t* prefix, int days) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  now.wHour = 12;  // whole days from noon never cross a date through a clock change
  FILETIME time;
  SystemTimeToFileTime(&now, &time);
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  ticks.QuadPart -= static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000ull;
  time.dwLowDateTime = ticks.LowPart;
  time.dwHighDateTime = ticks.HighPart;
  SYSTEMTIME then;
  FileTimeToSystemTime(&time, &then);
  wchar_t name[64];
  swprintf(name, sizeof name / sizeof name[0], L"%ls%04u%02u%02u.log", prefix, then.wYear, then.wMonth, then.wDay);
  return name;
}

bool Matches(const MonitorLogLine& line, const ExpectedLine& want) {
  return line.tag == want.tag && (want.result == nullptr || line.result == want.result) &&
         (want.detailPrefix == nullptr || line.detail.rfind(want.detailPrefix, 0) == 0);
}

}  // namespace

size_t MonitorLogSize(const std::wstring& dataFolder) {
  std::vector<BYTE> bytes;
  ReadWholeFile(DayLogPath(dataFolder, L"zolCL_"), &bytes);
  return bytes.size();
}

std::vector<MonitorLogLine> MonitorLogSince(const std::wstring& dataFolder, size_t offset) {
  std::vector<BYTE> bytes;
  ReadWholeFile(DayLogPath(dataFolder, L"zolCL_"), &bytes);
  if (bytes.size() < offset) return {};
  return ParseMonitorLog(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end()));
}

void PrintMonitorLog(const std::vector<MonitorLogLine>& lines) {
  for (const auto& line : lines) printf("      | %s\n", line.raw.c_str());
}

void CheckMonitorLog(const std::vector<MonitorLogLine>& lines, const std::vector<ExpectedLine>& expected,
                     const std::string& job, Findings* findings) {
  bool formed = !lines.empty();
  for (const auto& line : lines) formed = formed && line.wellFormed;
  findings->Check(formed, job + ": every log line has the time, %10.6f total and %010.6f step fields");
  findings->Check(!lines.empty() && lines[0].tag == "Qv3StartDocPort" && lines[0].result == "Start" &&
                      lines[0].detail.empty() && lines[0].total == "  0.000000" && lines[0].step == "000.000000",
                  job + ": the log starts with \"Qv3StartDocPort,Start,\" and the timer reset to zero");
  size_t at = 0;
  for (const auto& want : expected) {
    while (at < lines.size() && !Matches(lines[at], want)) ++at;
    std::string shown = std::string(want.tag) + "," + (want.result ? want.result : "*") + "," +
                        (want.detailPrefix ? want.detailPrefix : "*");
    findings->Check(at < lines.size(), job + ": log line " + shown + " in order");
    if (at == lines.size()) return;
    ++at;
  }
  for (const auto& line : lines) {
    if (line.result != "FALSE" || line.tag.rfind("Qv3", 0) != 0) continue;
    bool allowed = false;
    for (const auto& want : expected) {
      allowed = allowed || (line.tag == want.tag && (want.result == nullptr || std::string(want.result) == "FALSE"));
    }
    findings->Check(allowed, job + ": no unexpected failure line (" + line.raw + ")");
  }
}

void CheckUiRun(const std::wstring& dataFolder, DWORD jobId, const std::vector<std::string>& expected, DWORD timeoutMs,
                const std::string& job, Findings* findings) {
  std::string run = WaitForUiRun(dataFolder, jobId, timeoutMs);
  findings->Check(!run.empty(), job + ": the UI program's log shows its run for the job to its end");
  if (run.empty()) return;
  size_t at = 0;
  for (const auto& text : expected) {
    at = run.find(text, at);
    findings->Check(at != std::string::npos, job + ": UI program log line " + text);
    if (at == std::string::npos) return;
  }
}

AgedLogs PlantAgedLogs(const std::wstring& dataFolder, Findings* findings) {
  AgedLogs logs;
  for (const wchar_t* prefix : {L"zolCL_", L"zolUI_"}) {
    logs.kept.push_back(dataFolder + L"\\" + DatedLogName(prefix, 19));
    logs.removed.push_back(dataFolder + L"\\" + DatedLogName(prefix, 20));
    logs.removed.push_back(dataFolder + L"\\" + prefix + L"20000101.log");
  }
  for (const auto* list : {&logs.kept, &logs.removed}) {
    for (const auto& path : *list) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      findings->Check(file != INVALID_HANDLE_VALUE, "aged log " + Narrow(path) + " planted");
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return logs;
}

void CheckAgedLogs(const AgedLogs& logs, Findings* findings) {
  for (const auto& path : logs.kept) {
    findings->Check(GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES,
                    "the retention sweep kept " + Narrow(path));
  }
  for (const auto& path : logs.removed) {
    findings->Check(GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES,
                    "the retention sweep removed " + Narrow(path));
  }
}
