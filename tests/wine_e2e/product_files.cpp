#include "tests/wine_e2e/product_files.h"

#include <stdio.h>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>* bytes) {
  bytes->clear();
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BYTE buffer[65536];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  CloseHandle(file);
  return ok;
}

std::vector<std::wstring> JobFolders(const std::wstring& dataFolder, DWORD jobId) {
  std::vector<std::wstring> folders;
  std::wstring jobs = dataFolder + L"\\Jobs";
  std::wstring pattern = jobs + L"\\*-" + std::to_wstring(jobId);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return folders;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(jobs + L"\\" + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return folders;
}

std::wstring WaitForFiledJob(const std::wstring& dataFolder, DWORD jobId, DWORD timeoutMs) {
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    std::vector<std::wstring> folders = JobFolders(dataFolder, jobId);
    if (folders.size() == 1 && GetFileAttributesW((folders[0] + L"\\job.json").c_str()) != INVALID_FILE_ATTRIBUTES) {
      return folders[0];
    }
    if (GetTickCount64() >= deadline) return L"";
    Sleep(50);
  }
}

std::string JsonField(const std::string& json, const std::string& key) {
  std::string quoted = "\"" + key + "\": ";
  size_t at = json.find(quoted);
  if (at == std::string::npos) return "";
  at += quoted.size();
  if (at < json.size() && json[at] == '"') {
    size_t end = at + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    return json.substr(at + 1, end - at - 1);
  }
  size_t end = at;
  while (end < json.size() && (IsDigit(json[end]) || json[end] == '-')) ++end;
  return json.substr(at, end - at);
}

std::wstring DayLogPath(const std::wstring& dataFolder, const wchar_t* prefix) {
  SYSTEMTIME today;
  GetLocalTime(&today);
  wchar_t name[64];
  swprintf(name, sizeof name / sizeof name[0], L"%ls%04u%02u%02u.log", prefix, today.wYear, today.wMonth, today.wDay);
  return dataFolder + L"\\" + name;
}

namespace {

// Today's UI program log of every account: each account's lines go to a folder of its own,
// UI-<account SID>, in the product data folder.
std::string ReadUiDayLogs(const std::wstring& dataFolder) {
  std::string text;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dataFolder + L"\\UI-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return text;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    std::vector<BYTE> bytes;
    ReadWholeFile(DayLogPath(dataFolder + L"\\" + found.cFileName, L"zolUI_"), &bytes);
    text.append(bytes.begin(), bytes.end());
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return text;
}

}  // namespace

std::string WaitForUiRun(const std::wstring& dataFolder, DWORD jobId, DWORD timeoutMs) {
  const std::string start = ",zolMonitorUI,Start,Job:" + std::to_string(jobId) + " ";
  const std::string end = ",zolMonitorUI,END,";
  ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    std::string text = ReadUiDayLogs(dataFolder);
    size_t from = text.find(start);
    if (from != std::string::npos) {
      size_t lineStart = text.rfind('\n', from);
      lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
      size_t last = text.find(end, from);
      size_t lineEnd = last == std::string::npos ? std::string::npos : text.find("\r\n", last);
      if (lineEnd != std::string::npos) return text.substr(lineStart, lineEnd + 2 - lineStart);
    }
    if (GetTickCount64() >= deadline) return "";
    Sleep(50);
  }
}
