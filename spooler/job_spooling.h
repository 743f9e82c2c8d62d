// The one path by which a job comes to be, for StartDocPrinterW and SpoolerTestSubmitJob alike:
// a job is begun (id, spool file, record; JOB_STATUS_SPOOLING), its data appended, and then
// queued on its printer's port or abandoned.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/jobs.h"

namespace hcy::spooler {

struct JobStart {
  hcy::WideString printer;
  std::optional<hcy::WideString> document;
  HANDLE token = nullptr;  // the user's token; the job owns it from BeginJob on, also on failure
  hcy::WideString userName;
  uint32_t userUid = 0;
  DWORD totalPages = 0;
  DWORD bufferBytes = SPOOLER_DEFAULT_BUFFER_BYTES;
  SpoolerJobStepHook stepHook = nullptr;
  void* stepContext = nullptr;
};

// Takes a job id, creates the empty spool file and the job's record, and enters the job
// in the table, spooling. Returns a Win32 error code: ERROR_SERVICE_NOT_ACTIVE when the
// spooler is not running, ERROR_INVALID_PRINTER_NAME for an unknown printer,
// ERROR_INVALID_PRINTER_STATE for one pending deletion, or the error met on the way.
DWORD BeginJob(JobStart start, std::shared_ptr<Job>* job);

// Appends data to a spooling job. ERROR_PRINT_CANCELLED once it was cancelled or deleted.
DWORD AppendJobData(Job& job, const void* data, size_t size);
// The same from an open host file.
DWORD AppendJobDataFrom(Job& job, HostFile source);

// Ends the spooling and queues the job on its port's worker. On failure (the spooler
// stopped, no worker) the job is withdrawn. Returns a Win32 error code.
DWORD QueueJob(const std::shared_ptr<Job>& job);

// Ends a job that never reached its port: it is deleted.
void AbandonJob(const std::shared_ptr<Job>& job);

// The account the calling thread acts as (its impersonation, else the process's): a token
// for the job, its name and uid. Returns a Win32 error code.
DWORD OpenCallerAsJobUser(HANDLE* token, hcy::WideString* name, uint32_t* uid);
// The name and uid behind a token.
bool TokenAccount(HANDLE token, hcy::WideString* name, uint32_t* uid);

}  // namespace hcy::spooler
