#include "log/log_writer.h"

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "common/file_trust.h"
#include "common/thread_impersonation.h"
#include "log/data_folder.h"
#include "log/error_detail.h"
#include "log/log_mutex.h"

namespace {

// One lock serialises the path, the timer and the file itself, so lines of concurrent jobs
// never mix inside a line, and a reset or a new path is seen whole. Around the file it is
// joined by the machine-wide log mutex, which does the same between processes.
CRITICAL_SECTION gLogLock;
BOOL gLogLockReady = FALSE;

WCHAR logFilePath[LOG_PATH_CAPACITY] = {};
LONGLONG qpcFrequency = 0;
LONGLONG qpcStart = 0;
LONGLONG qpcLast = 0;

LPCWSTR TextOrEmpty(LPCWSTR text) { return text != nullptr ? text : HCY_TEXT(""); }

LONGLONG ReadCounter() {
  LARGE_INTEGER now;
  now.QuadPart = 0;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double TicksToSeconds(LONGLONG ticks) {
  if (qpcFrequency <= 0) return 0.0;
  return static_cast<double>(ticks) / static_cast<double>(qpcFrequency);
}

// Caller holds gLogLock.
ElapsedTime AdvanceTimer(BOOL reset) {
  if (!reset) return GetElapsedTime();
  qpcStart = ReadCounter();
  qpcLast = qpcStart;
  ElapsedTime zero = {0.0, 0.0};
  return zero;
}

// Converts the first `length` characters of `line` into `out` (LOG_LINE_BYTES) in the
// thread's ANSI code page. When the whole line does not fit, the longest prefix of whole
// characters that fits is converted instead, so no partial character is ever written.
// Returns the bytes stored.
int ConvertLine(LPCWSTR line, int length, LPSTR out) {
  int stored = WideCharToMultiByte(CP_THREAD_ACP, 0, line, length, out, LOG_LINE_BYTES, nullptr, nullptr);
  if (stored > 0 || length == 0 || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return stored;

  // Needed bytes grow with the prefix length: find the longest prefix that fits.
  int fits = 0;
  int tooLong = length;
  while (tooLong - fits > 1) {
    int middle = fits + (tooLong - fits) / 2;
    int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, line, middle, nullptr, 0, nullptr, nullptr);
    if (needed > 0 && needed <= LOG_LINE_BYTES) {
      fits = middle;
    } else {
      tooLong = middle;
    }
  }
  // Never end between the two halves of a surrogate pair.
  if (fits > 0 && IsSurrogatePair(line[fits - 1], line[fits])) {
    --fits;
  }
  if (fits == 0) return 0;
  return WideCharToMultiByte(CP_THREAD_ACP, 0, line, fits, out, LOG_LINE_BYTES, nullptr, nullptr);
}

// Appends the line to the open `file` with one write. Caller holds gLogLock.
void AppendLine(HANDLE file, ElapsedTime elapsed, LPCWSTR result, LPCWSTR detail, LPCWSTR tag) {
  if (!IsTrustedLogFile(file)) return;

  LONG high = 0;
  SetLastError(NO_ERROR);
  if (SetFilePointer(file, 0, &high, FILE_END) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) {
    return;
  }

  SYSTEMTIME now;
  GetLocalTime(&now);
  WCHAR stamp[LOG_LINE_CAPACITY] = {};
  BoundedFormat(stamp, LOG_LINE_CAPACITY, HCY_TEXT("%4d-%02d-%02d %02d:%02d:%02d"), int{now.wYear}, int{now.wMonth},
                int{now.wDay}, int{now.wHour}, int{now.wMinute}, int{now.wSecond});

  // A line longer than the buffer is kept cut, without its line end.
  WCHAR line[LOG_LINE_CAPACITY] = {};
  BoundedFormat(line, LOG_LINE_CAPACITY, HCY_TEXT("%ws,%10.6f,%010.6f,%ws,%ws,%ws\r\n"), stamp, elapsed.total,
                elapsed.step, TextOrEmpty(tag), TextOrEmpty(result), TextOrEmpty(detail));
  DWORD length = 0;
  BoundedLength(line, LOG_LINE_CAPACITY, &length);

  CHAR bytes[LOG_LINE_BYTES] = {};
  int converted = ConvertLine(line, static_cast<int>(length), bytes);
  DWORD count = 0;
  while (count < static_cast<DWORD>(converted) && bytes[count] != 0) ++count;
  if (count == 0) return;

  DWORD written = 0;
  WriteFile(file, bytes, count, &written, nullptr);
}

// Opens the day's file as whatever account the thread runs as and appends the line.
// Caller holds gLogLock.
void AppendToLogFile(ElapsedTime elapsed, LPCWSTR result, LPCWSTR detail, LPCWSTR tag) {
  HANDLE file = CreateFileW(logFilePath, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  AppendLine(file, elapsed, result, detail, tag);
  CloseHandle(file);
}

}  // namespace

BOOL LogInitialize(void) {
  if (gLogLockReady) return TRUE;
  // The flag in the spin count pre-allocates the wait event, so entering cannot fail later.
  gLogLockReady = InitializeCriticalSectionAndSpinCount(&gLogLock, 0x80000000u);
  return gLogLockReady;
}

void LogRelease(void) {
  if (!gLogLockReady) return;
  EnterCriticalSection(&gLogLock);
  CloseLogMutex();
  LeaveCriticalSection(&gLogLock);
  gLogLockReady = FALSE;
  DeleteCriticalSection(&gLogLock);
}

void SetLogCounterFrequency(LONGLONG frequency) {
  if (!gLogLockReady) return;
  EnterCriticalSection(&gLogLock);
  qpcFrequency = frequency;
  LeaveCriticalSection(&gLogLock);
}

void PrepareLogPath(void) {
  if (!gLogLockReady) return;
  WCHAR folder[LOG_PATH_CAPACITY] = {};
  if (FormDataFolder(folder, LOG_PATH_CAPACITY) != DATA_FOLDER_FORMED) return;

  int created = SHCreateDirectoryExW(nullptr, folder, nullptr);
  if (created != ERROR_SUCCESS && created != ERROR_ALREADY_EXISTS) return;

  SYSTEMTIME today;
  GetLocalTime(&today);
  EnterCriticalSection(&gLogLock);
  BoundedFormat(logFilePath, LOG_PATH_CAPACITY, HCY_TEXT("%ws\\%ws%4d%02d%02d.log"), folder, LOG_FILE_PREFIX,
                int{today.wYear}, int{today.wMonth}, int{today.wDay});
  LeaveCriticalSection(&gLogLock);
}

ElapsedTime GetElapsedTime(void) {
  ElapsedTime elapsed = {0.0, 0.0};
  if (!gLogLockReady) return elapsed;
  EnterCriticalSection(&gLogLock);
  LONGLONG now = ReadCounter();
  elapsed.total = TicksToSeconds(now - qpcStart);
  elapsed.step = TicksToSeconds(now - qpcLast);
  qpcLast = now;
  LeaveCriticalSection(&gLogLock);
  return elapsed;
}

void WriteLog(BOOL reset, LPCWSTR result, LPCWSTR detail, LPCWSTR tag) {
  if (!gLogLockReady) return;
  DWORD callerError = GetLastError();

  EnterCriticalSection(&gLogLock);
  // The timer moves before the file is opened, so a dropped line still counts as a line.
  ElapsedTime elapsed = AdvanceTimer(reset);
  // The log file belongs to the monitor's own account: a line written while the thread
  // impersonates a printing user must neither create the file as that user nor open it
  // with that user's rights.
  HANDLE impersonation = SuspendImpersonation();
  // Another process's writer holds the file only from its open to its close, under the
  // same mutex; without the mutex the line is written all the same, at the risk of meeting
  // such an open.
  BOOL serialised = TakeLogMutex();
  AppendToLogFile(elapsed, result, detail, tag);
  if (!ResumeImpersonation(impersonation)) {
    WCHAR failure[ERROR_DETAIL_CAPACITY] = {};
    FormatErrorDetail(failure, GetLastError());
    AppendToLogFile(AdvanceTimer(FALSE), HCY_TEXT("FALSE"), failure, HCY_TEXT("WriteLog : ResumeImpersonation"));
  }
  if (serialised) GiveBackLogMutex();
  LeaveCriticalSection(&gLogLock);

  SetLastError(callerError);
}
