// SetJobW on any live job of the machine root: at level 0 a job control command; at level
// 2 the job's parameters text, and the command too when one is given (0: none). Of a
// JOB_INFO_2W only pParameters is taken: the members Windows ignores on input are ignored,
// and so are those this spooler holds fixed for a job (document, notify name, data type,
// print processor, priority, position, times, status and pages, which change through
// commands and the job's run only). Every command that reaches a job of this process is
// recorded in order, also one that is then refused, so that a test sees exactly what a
// caller sent.
#include <string.h>

#include <optional>
#include <string>

#include "platform/platform_cxx.h"
#include "spooler/host_threads.h"
#include "spooler/job_spooling.h"
#include "spooler/jobs.h"
#include "spooler/printers.h"

namespace hcy::spooler {
namespace {

bool KnownCommand(DWORD command) { return command >= JOB_CONTROL_PAUSE && command <= JOB_CONTROL_LAST_PAGE_EJECTED; }

// The status bits after `command`. A cancel or delete marks the job deleting: the engine
// stops feeding its data at the next buffer and still ends the document. A restart marks it
// restarting, which the engine treats the same way; the job is not printed a second time.
DWORD Applied(DWORD command, DWORD status) {
  switch (command) {
    case JOB_CONTROL_PAUSE:
      return status | JOB_STATUS_PAUSED;
    case JOB_CONTROL_RESUME:
      return status & ~static_cast<DWORD>(JOB_STATUS_PAUSED);
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      return status | JOB_STATUS_DELETING;
    case JOB_CONTROL_RESTART:
      return status | JOB_STATUS_RESTART;
    case JOB_CONTROL_SENT_TO_PRINTER:
      return status | JOB_STATUS_PRINTED;
    default:  // JOB_CONTROL_LAST_PAGE_EJECTED
      return status;
  }
}

// The caller's uid: its thread's impersonation, else the process's account. False when
// neither token can be read.
bool CallerUid(uint32_t* uid) {
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  }
  hcy::WideString name;
  bool known = TokenAccount(token, &name, uid);
  CloseHandle(token);
  return known;
}

// A job's user controls it; anyone else must administer the server, which here is
// LocalSystem (root), as for the configuration handles.
bool MayControl(bool callerKnown, uint32_t caller, uint32_t jobUser) {
  return callerKnown && (caller == 0 || caller == jobUser);
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// The parameters text a level 2 record gives; false when it is longer than a job holds.
bool ParametersOf(const JOB_INFO_2W& info, std::optional<hcy::WideString>* text) {
  text->reset();
  if (!info.pParameters) return true;
  hcy::WideString given;
  for (const WCHAR* c = info.pParameters; *c; ++c) {
    if (given.size() == kJobParametersCapacity) return false;
    given.push_back(*c);
  }
  *text = std::move(given);
  return true;
}

}  // namespace
}  // namespace hcy::spooler

using namespace hcy::spooler;

extern "C" BOOL WINAPI SetJobW(HANDLE printer, DWORD jobId, DWORD level, LPBYTE job, DWORD command) {
  PrinterHandleInfo handle;
  if (!LookUpPrinterHandle(printer, &handle)) return Fail(ERROR_INVALID_HANDLE);
  if (level != 0 && level != 2) return Fail(ERROR_INVALID_LEVEL);
  const bool setsParameters = level == 2;
  std::optional<hcy::WideString> parameters;
  if (setsParameters) {
    if (!job) return Fail(ERROR_INVALID_PARAMETER);
    JOB_INFO_2W info;
    memcpy(&info, job, sizeof info);
    if (!ParametersOf(info, &parameters)) return Fail(ERROR_INVALID_PARAMETER);
  }
  const bool sendsCommand = level == 0 || command != 0;
  uint32_t caller = 0;
  bool callerKnown = CallerUid(&caller);
  auto& table = Jobs();
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    auto found = FindJobLocked(jobId);
    if (found && !found->ended) {
      if (!HandleReachesPrinter(handle, found->printer)) return Fail(ERROR_INVALID_PARAMETER);
      if (sendsCommand) {
        found->commands.push_back(command);
        if (!KnownCommand(command)) return Fail(ERROR_INVALID_PRINTER_COMMAND);
      }
      if (!MayControl(callerKnown, caller, found->userUid)) return Fail(ERROR_ACCESS_DENIED);
      if (setsParameters && !StoreParameters(*found->words, parameters)) return Fail(ERROR_BUSY);
      if (sendsCommand) found->UpdateStatus([command](DWORD status) { return Applied(command, status); });
      table.changed.notify_all();
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  // A job of another process: its record takes the change, and its owner's engine reads it
  // at its next buffer.
  auto allowed = [&](const JobView& seen) -> DWORD {
    if (!HandleReachesPrinter(handle, seen.printer)) return ERROR_INVALID_PARAMETER;
    if (sendsCommand && !KnownCommand(command)) return ERROR_INVALID_PRINTER_COMMAND;
    if (!MayControl(callerKnown, caller, seen.userUid)) return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
  };
  auto change = [&](JobWords& words) -> DWORD {
    if (setsParameters && !StoreParameters(words, parameters)) return ERROR_BUSY;
    if (sendsCommand) UpdateWord(words.status, [command](DWORD status) { return Applied(command, status); });
    return ERROR_SUCCESS;
  };
  if (jobId == 0) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error = ChangeJobRecordWords(jobId, allowed, change);
  if (error != ERROR_SUCCESS) return Fail(error);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
