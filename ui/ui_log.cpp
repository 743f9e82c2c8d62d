#include "ui/ui_log.h"

#include <stdio.h>

#include "common/file_trust.h"
#include "ui/ui_log_folder.h"
#include "ui/ui_log_retention.h"
#include "ui/ui_text.h"

namespace hcy::ui {
namespace {

constexpr int kOpenAttempts = 50;
constexpr DWORD kOpenRetryMs = 2;

std::string TimeStamp() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[64];
  snprintf(text, sizeof text, "%4d-%02d-%02d %02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  return text;
}

HANDLE OpenForAppend(const WideText& path) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(kOpenRetryMs);
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

UiLog UiLogFor(const WideText& dataFolder) {
  UiLog log;
  WideText folder = OpenOwnLogFolder(dataFolder, &log.refusal);
  if (folder.empty()) return log;
  SYSTEMTIME today;
  GetLocalTime(&today);
  SweepOldUiLogs(folder, today);
  log.path = JoinPath(folder, UiLogName(today, 0));
  return log;
}

void LogStep(const UiLog& log, const std::string& tag, const std::string& result, const WideText& detail) {
  if (log.path.empty() && log.refusal.empty()) return;
  DWORD savedError = GetLastError();
  WideText line = Wide(TimeStamp() + "," + tag + "," + result + ",") + detail + HCY_TEXT("\r\n");
  int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0,
                                   nullptr, nullptr);
  if (needed > 0) {
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, line.c_str(), static_cast<int>(line.size()), bytes.data(), needed, nullptr,
                        nullptr);
    bool written = false;
    HANDLE file = log.path.empty() ? INVALID_HANDLE_VALUE : OpenForAppend(log.path);
    if (file != INVALID_HANDLE_VALUE) {
      // A link, a second name or another owner: the line must not go through
      // this file.
      if (IsTrustedLogFile(file)) {
        DWORD count = 0;
        if (SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER) {
          WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
        }
        written = true;
      }
      CloseHandle(file);
    }
    if (!written && !log.path.empty() && file != INVALID_HANDLE_VALUE) {
      fprintf(stderr,
              "zolMonitorUI.exe: refused the log file %s (a link, a second "
              "name or another owner)\n",
              Narrow(log.path).c_str());
    }
    if (log.path.empty()) fwrite(bytes.data(), 1, bytes.size(), stderr);
  }
  SetLastError(savedError);
}

}  // namespace hcy::ui
