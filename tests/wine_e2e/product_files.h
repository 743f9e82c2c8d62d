// What the monitor and the UI program leave in the product data folder: the jobs the UI
// program files (Jobs\<stamp>-<job id>\data.prn and job.json) and the day's log files.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/monitor_log.h"

// The whole file as bytes; false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>* bytes);

// The folder Jobs\<stamp>-<jobId> in `dataFolder` that holds job.json, waiting up to
// `timeoutMs` for the UI program to write it. Empty when there is none by then (or more
// than one).
std::wstring WaitForFiledJob(const std::wstring& dataFolder, DWORD jobId, DWORD timeoutMs);

// The folders Jobs\*-<jobId> in `dataFolder`, with or without job.json.
std::vector<std::wstring> JobFolders(const std::wstring& dataFolder, DWORD jobId);

// The value of "key" in a one-line JSON record: the text of a string (escapes left as
// they are) or the digits of a number. Empty when the key is missing.
std::string JsonField(const std::string& json, const std::string& key);

// zolCL_YYYYMMDD.log or zolUI_YYYYMMDD.log of today in `dataFolder`.
std::wstring DayLogPath(const std::wstring& dataFolder, const wchar_t* prefix);

// The UI program's log lines for job `jobId` in today's log of any account (UI-<SID>\zolUI_
// YYYYMMDD.log in `dataFolder`), from its "Start" line to its "END" line,
// waiting up to `timeoutMs` for the program to write the end. Empty when it has not.
std::string WaitForUiRun(const std::wstring& dataFolder, DWORD jobId, DWORD timeoutMs);

// The monitor's log lines, as every suite reads them.
using hcy::test::MonitorLogLine;
using hcy::test::ParseMonitorLog;
