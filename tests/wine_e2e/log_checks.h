// Checks of the day's logs in the product data folder: the monitor's zolCL_ lines of one
// job, the UI program's zolUI_ lines of one job, and the retention sweep's work.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/wine_e2e/findings.h"
#include "tests/wine_e2e/product_files.h"

// The size of today's monitor log, where the next job's lines will begin.
size_t MonitorLogSize(const std::wstring& dataFolder);

// The monitor's log lines written since `offset` bytes of today's file.
std::vector<MonitorLogLine> MonitorLogSince(const std::wstring& dataFolder, size_t offset);

void PrintMonitorLog(const std::vector<MonitorLogLine>& lines);

struct ExpectedLine {
  const char* tag;
  const char* result;        // null: any
  const char* detailPrefix;  // null: any
};

// One job's monitor lines: every line is well formed, the first is the job's "Start" line
// with the timer reset to zero, the expected lines appear in this order (others may come
// between them), and no line of the job's steps (tags "Qv3...") reports FALSE unless an
// expected line allows it.
void CheckMonitorLog(const std::vector<MonitorLogLine>& lines, const std::vector<ExpectedLine>& expected,
                     const std::string& job, Findings* findings);

// The UI program's log of job `jobId` holds these texts, in this order, up to its end.
void CheckUiRun(const std::wstring& dataFolder, DWORD jobId, const std::vector<std::string>& expected, DWORD timeoutMs,
                const std::string& job, Findings* findings);

// Log files of both prefixes dated 19 days ago (kept by a job start's sweep), 20 days ago
// and long past (both removed).
struct AgedLogs {
  std::vector<std::wstring> kept, removed;
};

AgedLogs PlantAgedLogs(const std::wstring& dataFolder, Findings* findings);
void CheckAgedLogs(const AgedLogs& logs, Findings* findings);
