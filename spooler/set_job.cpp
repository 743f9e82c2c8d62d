// SetJobW at level 0: job control commands. Every command that reaches a job is recorded
// in order, also one that is then refused, so that a test sees exactly what a caller sent.
#include <mutex>

#include "spooler/jobs.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

// Applies `command` to the job's status bits; false for a command that does not exist.
// A cancel or delete marks the job deleting: the engine stops feeding its data at the next
// buffer and still ends the document. A restart marks it restarting, which the engine
// treats the same way; the job is not printed a second time.
bool ApplyCommand(DWORD command, DWORD* status) {
  switch (command) {
    case JOB_CONTROL_PAUSE:
      *status |= JOB_STATUS_PAUSED;
      return true;
    case JOB_CONTROL_RESUME:
      *status &= ~JOB_STATUS_PAUSED;
      return true;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      *status |= JOB_STATUS_DELETING;
      return true;
    case JOB_CONTROL_RESTART:
      *status |= JOB_STATUS_RESTART;
      return true;
    case JOB_CONTROL_SENT_TO_PRINTER:
      *status |= JOB_STATUS_PRINTED;
      return true;
    case JOB_CONTROL_LAST_PAGE_EJECTED:
      return true;
    default:
      return false;
  }
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

// Level 0 only: the job's fields are changed through commands, never through a record.
extern "C" BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE /*job*/, DWORD command) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterHandle(printer, &handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (level != 0) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  auto& table = Jobs();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto found = FindJobLocked(jobId);
    if (!found || found->ended || !HandleReachesPrinter(handle, found->printer)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    found->commands.push_back(command);
    if (!ApplyCommand(command, &found->status)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  table.changed.notify_all();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
