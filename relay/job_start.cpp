// StartDocPort: the start of a job on one of the monitor's ports.
//
// The port's job fields are this thread's alone while PORT_FLAG_IN_JOB is set; MonitorLock
// is held only to test and set the flag and to clear it again, never across a wait.
#include "relay/job_start.h"

#include "common/bounded_format.h"
#include "common/bounded_string.h"
#include "common/heap_block.h"
#include "common/open_handle.h"
#include "log/error_detail.h"
#include "log/log_retention.h"
#include "log/log_writer.h"
#include "monitor/monitor_globals.h"
#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"
#include "monitor/record_handles.h"
#include "relay/job_record.h"
#include "relay/pipe_channel.h"
#include "relay/pipe_peer.h"
#include "relay/rendezvous_names.h"
#include "relay/ui_launcher.h"

namespace {

// Bytes of a log detail buffer.
const size_t kDetailBytes = 512;
const size_t kDetailChars = kDetailBytes / sizeof(WCHAR);

const DWORD kUnrelayedSuffixChars = 6;
const ULONGLONG kFileTimeTicksPerSecond = 10000000;

// The system's calendar time in whole seconds.
ULONGLONG CalendarSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks / kFileTimeTicksPerSecond;
}

// Logs `format` ("...:\"%s\", ErrorCode:%d") with `name` and `error` under `tag`.
void LogNamedFailure(LPCWSTR format, LPCWSTR name, DWORD error, LPCWSTR tag) {
  WCHAR detail[kDetailChars] = {};
  BoundedFormatBytes(detail, kDetailBytes, format, name, static_cast<int>(error));
  WriteLog(FALSE, HCY_TEXT("FALSE"), detail, tag);
}

void CancelJob(const PortEntry* port) { SetJobW(port->hPrinter, port->jobId, 0, nullptr, JOB_CONTROL_CANCEL); }

// Undoes a start that fails after the port entered its job, so the port is free for the
// next job: flag cleared, printer closed, its name released, the mutexes released and
// closed. `readyMutex` and `cancelMutex` are this call's, not yet stored in the port; a
// release of one this thread does not own simply fails. The closing line is written
// unless the failing step's own line stands in its place. The last error stays as the
// failing step left it.
BOOL FailStart(PortEntry* port, HANDLE readyMutex, HANDLE cancelMutex, BOOL writeClosingLine) {
  DWORD error = GetLastError();
  EnterCriticalSection(&MonitorLock);
  port->flags &= ~PORT_FLAG_IN_JOB;
  LeaveCriticalSection(&MonitorLock);

  if (IsOpenHandle(port->hPrinter)) ClosePrinter(port->hPrinter);
  port->hPrinter = nullptr;
  FreeBlock(port->printerName);
  port->printerName = nullptr;
  ReleaseUIMutex(readyMutex);
  ReleaseUIMutex(cancelMutex);
  if (writeClosingLine) WriteLog(FALSE, HCY_TEXT(""), HCY_TEXT(""), HCY_TEXT("Qv3StartDocPort:Error"));
  SetLastError(error);
  return FALSE;
}

// Opens the printer for the job and keeps a copy of its name. TRUE when the printer is
// open; otherwise hPrinter is null and the last error says why (ERROR_INVALID_PARAMETER
// for a missing name, which the spooler would otherwise read as some earlier call's code).
BOOL OpenJobPrinter(PortEntry* port, LPWSTR printerName, DWORD jobId) {
  port->hPrinter = nullptr;
  if (printerName == nullptr) SetLastError(ERROR_INVALID_PARAMETER);
  port->printerName = printerName != nullptr ? DuplicateString(printerName) : nullptr;
  if (port->printerName != nullptr) {
    if (OpenPrinterW(printerName, &port->hPrinter, nullptr)) {
      port->jobId = jobId;
    } else {
      port->hPrinter = nullptr;
    }
  }
  return IsOpenHandle(port->hPrinter);
}

// Polls for both mutexes until both are open or the deadline has passed. A mutex once
// opened stays open. When one is missing, *openError is the error of its last open.
void OpenUIMutexes(LPCWSTR readyName, LPCWSTR cancelName, HANDLE* readyMutex, HANDLE* cancelMutex,
                   DWORD* openError) {
  ULONGLONG deadline = CalendarSeconds() + UI_MUTEX_DEADLINE_SECONDS;
  for (;;) {
    if (*readyMutex == nullptr) {
      *readyMutex = OpenMutexW(SYNCHRONIZE, FALSE, readyName);
      if (*readyMutex == nullptr) *openError = GetLastError();
    }
    if (*cancelMutex == nullptr) {
      *cancelMutex = OpenMutexW(SYNCHRONIZE, FALSE, cancelName);
      if (*cancelMutex == nullptr) *openError = GetLastError();
    }
    if (*readyMutex != nullptr && *cancelMutex != nullptr) return;
    Sleep(UI_MUTEX_POLL_MILLISECONDS);
    if (CalendarSeconds() >= deadline) return;
  }
}

// Waits, without an overall limit, until this thread owns the Ready mutex: the UI program
// releases it when it can receive. An abandoned mutex (the program ended holding it) is
// owned by this thread at once; waiting again would take it a second time, which the one
// release at the job's end would not undo. FALSE when a wait fails outright.
BOOL AcquireReady(HANDLE readyMutex) {
  for (;;) {
    DWORD waited = WaitForSingleObject(readyMutex, READY_WAIT_MILLISECONDS);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return TRUE;
    if (waited == WAIT_FAILED) return FALSE;
  }
}

}  // namespace

BOOL IsUnrelayedDocument(LPCWSTR document) {
  DWORD length = 0;
  if (document == nullptr || FAILED(BoundedLength(document, BOUNDED_MAX_CAPACITY, &length))) return FALSE;
  if (length < kUnrelayedSuffixChars) return FALSE;
  return lstrcmpiW(document + (length - kUnrelayedSuffixChars), UNRELAYED_DOCUMENT_SUFFIX) == 0;
}

void ReleaseUIMutex(HANDLE mutex) {
  if (mutex == nullptr) return;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

BOOL WINAPI StartDocPort(HANDLE hPort, LPWSTR pPrinterName, DWORD JobId, DWORD Level, LPBYTE pDocInfo) {
  // The document name comes from the spooler's job record, not from the document info.
  (void)Level;
  (void)pDocInfo;
  PortEntry* port = static_cast<PortEntry*>(hPort);
  if (!IsPortHandle(port)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }

  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  QueryPerformanceFrequency(&frequency);
  SetLogCounterFrequency(frequency.QuadPart);
  PrepareLogPath();
  WriteLog(TRUE, HCY_TEXT("Start"), HCY_TEXT(""), HCY_TEXT("Qv3StartDocPort"));
  DeleteLogFileName(LOG_FILE_PREFIX);
  DeleteLogFileName(UI_LOG_FILE_PREFIX);

  // A port runs one job at a time; a second start while one runs changes nothing.
  EnterCriticalSection(&MonitorLock);
  BOOL busy = (port->flags & PORT_FLAG_IN_JOB) != 0;
  if (!busy) port->flags |= PORT_FLAG_IN_JOB;
  LeaveCriticalSection(&MonitorLock);
  if (busy) return TRUE;

  if (!OpenJobPrinter(port, pPrinterName, JobId)) {
    WCHAR detail[ERROR_DETAIL_CAPACITY] = {};
    FormatErrorDetail(detail, GetLastError());
    WriteLog(FALSE, HCY_TEXT("INVALID_HANDLE_VALUE"), detail, HCY_TEXT("Qv3StartDocPort : hPrinter"));
    return FailStart(port, nullptr, nullptr, FALSE);
  }

  DWORD recordSize = 0;
  if (!QueryJobRecordSize(port->hPrinter, port->jobId, &recordSize)) return FailStart(port, nullptr, nullptr, TRUE);

  // A record that cannot be read does not stop the relay: the job then counts as neither
  // ending nor unrelayed.
  JOB_INFO_1W* record = ReadJobRecord(port->hPrinter, port->jobId, recordSize);
  if (record != nullptr) {
    BOOL ending = (record->Status & ENDING_JOB_STATUS) != 0;
    WriteLog(FALSE, HCY_TEXT(""), record->pDocument, HCY_TEXT("-- Document"));
    BOOL unrelayed = ending || IsUnrelayedDocument(record->pDocument);
    FreeBlock(record);
    // Accepted without a relay: the port stays in its job with the printer open and no
    // pipe, until EndDocPort.
    if (unrelayed) return TRUE;
  }

  WCHAR pipeName[RENDEZVOUS_NAME_CAPACITY] = {};
  WCHAR readyName[RENDEZVOUS_NAME_CAPACITY] = {};
  WCHAR cancelName[RENDEZVOUS_NAME_CAPACITY] = {};
  if (!CreatePipeName(pipeName)) {
    LogStepFailure(HCY_TEXT("Qv3StartDocPort : CreatePipeName"));
    return FailStart(port, nullptr, nullptr, TRUE);
  }
  if (!CreateUIMutexName(READY_MUTEX_BASE, readyName)) {
    LogStepFailure(HCY_TEXT("Qv3StartDocPort : CreateUIMutexName(mutexNameReady)"));
    return FailStart(port, nullptr, nullptr, TRUE);
  }
  if (!CreateUIMutexName(CANCEL_MUTEX_BASE, cancelName)) {
    LogStepFailure(HCY_TEXT("Qv3StartDocPort : CreateUIMutexName(mutexNameCancel)"));
    return FailStart(port, nullptr, nullptr, TRUE);
  }

  if (!InvokeUI(port, pipeName, readyName, cancelName, port->jobId)) {
    DWORD error = GetLastError();
    LogStepFailure(HCY_TEXT("Qv3StartDocPort : InvokeUI"));
    CancelJob(port);
    SetLastError(error);
    return FailStart(port, nullptr, nullptr, TRUE);
  }

  // A program that never creates its mutexes leaves the job to the spooler: it is not
  // cancelled here.
  HANDLE readyMutex = nullptr;
  HANDLE cancelMutex = nullptr;
  DWORD openError = ERROR_SUCCESS;
  OpenUIMutexes(readyName, cancelName, &readyMutex, &cancelMutex, &openError);
  if (readyMutex == nullptr) {
    LogNamedFailure(HCY_TEXT("MutexName:\"%s\", ErrorCode:%d"), readyName, openError,
                    HCY_TEXT("Qv3StartDocPort : OpenMutex(nQv3MutexReady)"));
    SetLastError(openError);
    return FailStart(port, nullptr, cancelMutex, TRUE);
  }
  if (cancelMutex == nullptr) {
    LogNamedFailure(HCY_TEXT("MutexName:\"%s\", ErrorCode:%d"), cancelName, openError,
                    HCY_TEXT("Qv3StartDocPort : OpenMutex(nQv3MutexCancel)"));
    SetLastError(openError);
    return FailStart(port, readyMutex, nullptr, TRUE);
  }

  // From here on this thread owns Ready until the job ends. A wait that fails outright
  // would otherwise be retried forever: the start ends with the Ready line instead.
  if (!AcquireReady(readyMutex)) {
    LogNamedFailure(HCY_TEXT("MutexName:\"%s\", ErrorCode:%d"), readyName, GetLastError(),
                    HCY_TEXT("Qv3StartDocPort : OpenMutex(nQv3MutexReady)"));
    return FailStart(port, readyMutex, cancelMutex, TRUE);
  }

  // The pipe must be served by the user who printed: a pipe planted under the job's name
  // by another account is closed before it sees a byte, and the start fails as a failed
  // connect with ERROR_ACCESS_DENIED.
  HANDLE pipe = nullptr;
  BOOL connected = NamedPipeConnect(pipeName, &pipe);
  if (connected && !IsPipeServedByPrintingUser(pipe)) {
    CloseHandle(pipe);
    pipe = nullptr;
    connected = FALSE;
    SetLastError(ERROR_ACCESS_DENIED);
  }
  if (!connected) {
    DWORD error = GetLastError();
    LogNamedFailure(HCY_TEXT("PipeName:\"%s\", ErrorCode:%d"), pipeName, error,
                    HCY_TEXT("Qv3StartDocPort : NamedPipeConnect"));
    CancelJob(port);
    SetLastError(error);
    return FailStart(port, readyMutex, cancelMutex, TRUE);
  }

  port->nQv3MutexReady = readyMutex;
  port->hPipe = pipe;
  port->nQv3MutexCancel = cancelMutex;

  // A program that does not hold Cancel asks for the job to be cancelled; this thread
  // then owns Cancel until the job ends. A time-out (the program holds it) or an abandoned
  // mutex lets the job go on.
  if (WaitForSingleObject(cancelMutex, CANCEL_CHECK_MILLISECONDS) == WAIT_OBJECT_0) CancelJob(port);
  return TRUE;
}
