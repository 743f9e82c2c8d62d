// SpoolerTestSubmitJob: checks the request, takes the user's token, and spools and queues the
// job on the path StartDocPrinterW, WritePrinter and EndDocPrinter take.
#include <memory>
#include <string>
#include <vector>

#include "spooler/job_engine.h"
#include "spooler/job_spooling.h"
#include "spooler/job_submit_files.h"
#include "spooler/jobs.h"
#include "spooler/printers.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {
namespace {

DWORD CheckRequest(const SpoolerJobRequest* request, const DWORD* jobId) {
  if (!request || !jobId || !request->printer) return ERROR_INVALID_PARAMETER;
  if (request->hostFile && request->data) return ERROR_INVALID_PARAMETER;
  if (!request->hostFile && !request->data && request->dataBytes != 0) return ERROR_INVALID_PARAMETER;
  if (request->user && !*request->user) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// The process's own account, whatever the calling thread impersonates.
DWORD OpenProcessUser(HANDLE* token, hcy::WideString* name, uint32_t* uid) {
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token)) return GetLastError();
  return TokenAccount(*token, name, uid) ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_INVALID_HANDLE);
}

// The token the job runs as, its account name and uid.
DWORD OpenJobUser(LPCWSTR user, HANDLE* token, hcy::WideString* name, uint32_t* uid) {
  if (!user) return OpenProcessUser(token, name, uid);
  hcy::WideString wide(user);
  if (DWORD error = OpenTokenForUser(wide, token)) return error;
  hcy::WideString ignored;
  TokenAccount(*token, &ignored, uid);
  *name = wide;
  return ERROR_SUCCESS;
}

// Opens the host file for reading with the rights of `token`'s account: the thread
// impersonates it for the open, so that a spooler running as root never reads for a job
// what the job's account could not. The thread's own impersonation, if any, comes back
// afterwards. Returns a Win32 error code; `*fd` receives the open file.
DWORD OpenHostFileAs(HANDLE token, const char* hostFile, HostFile* fd) {
  *fd = kNoHostFile;
  HANDLE previous = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &previous)) previous = nullptr;
  if (!ImpersonateLoggedOnUser(token)) {
    DWORD error = GetLastError();
    if (previous) CloseHandle(previous);
    return error;
  }
  DWORD error = OpenHostFileToRead(hostFile, fd);
  if (previous) {
    SetThreadToken(nullptr, previous);
    CloseHandle(previous);
  } else {
    RevertToSelf();
  }
  return error;
}

// Spools the request's data into the job's spool file.
DWORD Spool(const SpoolerJobRequest& request, Job* job) {
  if (!request.hostFile)
    return request.dataBytes ? AppendJobData(*job, request.data, request.dataBytes) : ERROR_SUCCESS;
  HostFile source = kNoHostFile;
  DWORD error = request.user ? OpenHostFileAs(job->token, request.hostFile, &source)
                             : OpenHostFileToRead(request.hostFile, &source);
  if (error != ERROR_SUCCESS) return error;
  error = AppendJobDataFrom(*job, source);
  CloseHostFile(&source);
  return error;
}

// The request goes the way of a document: begun, spooled, queued; a job whose data could
// not be spooled is deleted.
DWORD Submit(const SpoolerJobRequest& request, DWORD* jobId) {
  if (!EngineAccepting()) return kErrorServiceNotActive;
  JobStart start;
  {
    hcy::WideString port;
    LONG found = ReadPrinterPort(request.printer, &port);
    if (found != ERROR_SUCCESS) return static_cast<DWORD>(found);
  }
  DWORD error = OpenJobUser(request.user, &start.token, &start.userName, &start.userUid);
  if (error != ERROR_SUCCESS) return error;
  start.printer = request.printer;
  if (request.document) start.document = hcy::WideString(request.document);
  start.totalPages = request.totalPages;
  start.bufferBytes = request.bufferBytes;
  start.stepHook = request.stepHook;
  start.stepContext = request.stepContext;
  std::shared_ptr<Job> job;
  error = BeginJob(std::move(start), &job);
  if (error != ERROR_SUCCESS) return error;
  error = Spool(request, job.get());
  if (error != ERROR_SUCCESS) {
    AbandonJob(job);
    return error;
  }
  error = QueueJob(job);
  if (error != ERROR_SUCCESS) return error;
  *jobId = job->id;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace hcy::spooler

extern "C" BOOL SpoolerTestSubmitJob(const SpoolerJobRequest* request, DWORD* jobId) {
  DWORD error = hcy::spooler::CheckRequest(request, jobId);
  if (error == ERROR_SUCCESS) error = hcy::spooler::Submit(*request, jobId);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
