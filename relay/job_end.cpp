// WritePort and EndDocPort: a relayed job's data, and the end of every job that job start
// accepted. Both run on the thread of the port's job and use the port's job fields
// without a lock; MonitorLock guards only PORT_FLAG_IN_JOB.
#include "common/heap_block.h"
#include "common/open_handle.h"
#include "log/error_detail.h"
#include "log/log_writer.h"
#include "monitor/monitor_globals.h"
#include "monitor/monitor_operations.h"
#include "monitor/monitor_types.h"
#include "monitor/record_handles.h"
#include "relay/job_record.h"
#include "relay/job_start.h"
#include "relay/pipe_channel.h"

namespace {

BOOL PortInJob(const PortEntry* port) {
  EnterCriticalSection(&MonitorLock);
  BOOL inJob = (port->flags & PORT_FLAG_IN_JOB) != 0;
  LeaveCriticalSection(&MonitorLock);
  return inJob;
}

// Closes the job's pipe; a port without one counts as closed. TRUE when the port holds no
// pipe afterwards (hPipe is then INVALID_HANDLE_VALUE); a failed close leaves hPipe as it
// was.
BOOL CloseJobPipe(PortEntry* port) {
  if (IsOpenHandle(port->hPipe) && !CloseHandle(port->hPipe)) return FALSE;
  port->hPipe = INVALID_HANDLE_VALUE;
  return TRUE;
}

// Releases and closes both mutexes. A release takes effect only on the thread that
// acquired the mutex in the job start; elsewhere it fails, and the handle is closed all
// the same.
void ReleaseJobMutexes(PortEntry* port) {
  ReleaseUIMutex(port->nQv3MutexReady);
  port->nQv3MutexReady = nullptr;
  ReleaseUIMutex(port->nQv3MutexCancel);
  port->nQv3MutexCancel = nullptr;
}

// Closes the printer, frees the printer name and clears PORT_FLAG_IN_JOB: the port is
// free for its next job. The job id stays until the next job start.
void LeaveJob(PortEntry* port) {
  ClosePrinter(port->hPrinter);
  port->hPrinter = nullptr;
  FreeBlock(port->printerName);
  port->printerName = nullptr;
  EnterCriticalSection(&MonitorLock);
  port->flags &= ~PORT_FLAG_IN_JOB;
  LeaveCriticalSection(&MonitorLock);
}

// The job's final state as EndDocPort reads it from the spooler's record.
typedef struct JobOutcome {
  BOOL cancel;       // deleting, deleted or restarting
  BOOL error;        // in the spooler's error state
  LPWSTR document;   // owned copy of the document name, or null
  DWORD pages;       // TotalPages, or PagesPrinted when TotalPages is 0
} JobOutcome;

// Reads the outcome; a record that cannot be read gives neither cancel nor error, no
// name and 0 pages.
JobOutcome ReadJobOutcome(const PortEntry* port, DWORD recordSize) {
  JobOutcome outcome = {FALSE, FALSE, nullptr, 0};
  JOB_INFO_1W* record = ReadJobRecord(port->hPrinter, port->jobId, recordSize);
  if (record == nullptr) return outcome;
  outcome.cancel = (record->Status & ENDING_JOB_STATUS) != 0;
  outcome.error = (record->Status & JOB_STATUS_ERROR) != 0;
  outcome.document = DuplicateString(record->pDocument);
  outcome.pages = record->TotalPages != 0 ? record->TotalPages : record->PagesPrinted;
  FreeBlock(record);
  return outcome;
}

LPCWSTR ResultText(BOOL result) { return result ? HCY_TEXT("TRUE") : HCY_TEXT("FALSE"); }

}  // namespace

BOOL WINAPI WritePort(HANDLE hPort, LPBYTE pBuffer, DWORD cbBuf, LPDWORD pcbWritten) {
  PortEntry* port = static_cast<PortEntry*>(hPort);
  if (!IsPortHandle(port)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }

  // Data for a job the spooler no longer knows goes nowhere.
  DWORD recordSize = 0;
  if (!QueryJobRecordSize(port->hPrinter, port->jobId, &recordSize)) {
    WriteLog(FALSE, HCY_TEXT("FALSE"), HCY_TEXT(""), HCY_TEXT("Qv3WritePort : GetJob"));
    return FALSE;
  }
  // A job accepted without a relay has no pipe: each of its writes fails here.
  if (!IsOpenHandle(port->hPipe)) {
    SetLastError(ERROR_INVALID_HANDLE);
    WriteLog(FALSE, HCY_TEXT("FALSE"), HCY_TEXT(""), HCY_TEXT("Qv3WritePort : InvalidPipeHandle"));
    return FALSE;
  }
  LONGLONG sent = NamedPipeSendData(port->hPipe, pBuffer, cbBuf, pcbWritten);
  if (sent == PIPE_SEND_NOT_CONNECTED || sent == PIPE_SEND_FAILED) {
    LogStepFailure(HCY_TEXT("Qv3WritePort : NamedPipeSendData"));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI EndDocPort(HANDLE hPort) {
  PortEntry* port = static_cast<PortEntry*>(hPort);
  if (!IsPortHandle(port)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!PortInJob(port)) return TRUE;

  DWORD recordSize = 0;
  if (!QueryJobRecordSize(port->hPrinter, port->jobId, &recordSize)) {
    // The job is gone: nothing is sent, but the job's pipe, mutexes and printer are still
    // given back, so the port is free for its next job.
    DWORD error = GetLastError();
    WriteLog(FALSE, HCY_TEXT("FALSE"), HCY_TEXT(""), HCY_TEXT("Qv3EndDocPort:GetJob"));
    CloseJobPipe(port);
    ReleaseJobMutexes(port);
    LeaveJob(port);
    SetLastError(error);
    return FALSE;
  }

  // Cancel wins over error; a job in error alone ends without a word on the pipe and is
  // not reported as sent to the printer.
  JobOutcome outcome = ReadJobOutcome(port, recordSize);
  BOOL erroredOnly = !outcome.cancel && outcome.error;
  if (outcome.cancel) {
    BOOL sent = PipeSendCancel(port);
    WriteLog(FALSE, ResultText(sent), HCY_TEXT(""), HCY_TEXT("Qv3EndDocPort : PipeSendCancel"));
  } else if (!outcome.error) {
    BOOL sent = PipeSendEnd(port, outcome.document, outcome.pages);
    WriteLog(FALSE, ResultText(sent), HCY_TEXT(""), HCY_TEXT("Qv3EndDocPort : PipeSendEnd"));
  }
  FreeBlock(outcome.document);

  WriteLog(FALSE, HCY_TEXT(""), HCY_TEXT(""), HCY_TEXT("Qv3EndDocPort : NamedPipeClose"));
  BOOL closed = CloseJobPipe(port);
  WriteLog(FALSE, ResultText(closed), HCY_TEXT(""), HCY_TEXT("Qv3EndDocPort : NamedPipeClose"));

  ReleaseJobMutexes(port);
  if (!erroredOnly) SetJobW(port->hPrinter, port->jobId, 0, nullptr, JOB_CONTROL_SENT_TO_PRINTER);
  LeaveJob(port);
  WriteLog(FALSE, HCY_TEXT("END"), HCY_TEXT(""), HCY_TEXT("Qv3EndDocPort"));
  return TRUE;
}
