// SpoolerSubmitJob: checks the request, takes the user's token and a job id, spools the
// data and queues the job on its printer's port.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform_cxx.h"
#include "platform/platform_ext.h"
#include "platform/platform_test.h"
#include "spooler/job_engine.h"
#include "spooler/job_ids.h"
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

// The account name of the process's effective uid, or the uid in decimal when it has none.
std::u16string OwnAccountName() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> scratch(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  uid_t uid = geteuid();
  std::string name = getpwuid_r(uid, &entry, scratch.data(), scratch.size(), &found) == 0 && found
                         ? std::string(found->pw_name)
                         : std::to_string(uid);
  return Wide(name);
}

// The token the job runs as, and its account name.
DWORD OpenJobUser(LPCWSTR user, HANDLE* token, std::u16string* name) {
  if (!user) {
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token)) return GetLastError();
    *name = OwnAccountName();
    return ERROR_SUCCESS;
  }
  std::u16string wide(user);
  if (!PlatformTokenForUser(Narrow(wide).c_str(), token)) return GetLastError();
  *name = wide;
  return ERROR_SUCCESS;
}

// A host file that is missing, even by its folder, is ERROR_FILE_NOT_FOUND; a folder is
// ERROR_DIRECTORY; anything beyond access is a read fault.
DWORD HostReadError(int error) {
  return Win32ErrorFromErrno(error, {{ENOTDIR, ERROR_FILE_NOT_FOUND}, {EISDIR, ERROR_DIRECTORY}},
                             kErrnoAccess | kErrnoMissing, ERROR_READ_FAULT);
}

// Opens the host file for reading with the rights of `token`'s account: the thread
// impersonates it for the open, so that a spooler running as root never reads for a job
// what the job's account could not. The thread's own impersonation, if any, comes back
// afterwards. Returns a Win32 error code; `*fd` receives the descriptor.
DWORD OpenHostFileAs(HANDLE token, const char* hostFile, int* fd) {
  *fd = -1;
  HANDLE previous = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &previous)) previous = nullptr;
  if (!ImpersonateLoggedOnUser(token)) {
    DWORD error = GetLastError();
    if (previous) CloseHandle(previous);
    return error;
  }
  int opened = OpenRetrying(hostFile, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  int error = errno;
  if (previous) {
    SetThreadToken(nullptr, previous);
    CloseHandle(previous);
  } else {
    RevertToSelf();
  }
  if (opened < 0) return HostReadError(error);
  *fd = opened;
  return ERROR_SUCCESS;
}

// Spools the request's data into the job's spool file.
DWORD Spool(const SpoolerJobRequest& request, Job* job) {
  int source = -1;
  if (request.hostFile) {
    DWORD error = request.user ? OpenHostFileAs(job->token, request.hostFile, &source)
                               : (source = OpenRetrying(request.hostFile, O_RDONLY | O_CLOEXEC | O_NOCTTY)) >= 0
                                     ? static_cast<DWORD>(ERROR_SUCCESS)
                                     : HostReadError(errno);
    if (error != ERROR_SUCCESS) return error;
  }
  DWORD error = WriteSpoolFile(job->spoolFile, source, request.data, request.dataBytes, &job->bytes, &job->spoolLock);
  if (source >= 0) close(source);
  return error;
}

DWORD Submit(const SpoolerJobRequest& request, DWORD* jobId) {
  if (!EngineAccepting()) return kErrorServiceNotActive;
  auto job = std::make_shared<Job>();
  LONG found = ReadPrinterPort(request.printer, &job->port);
  if (found != ERROR_SUCCESS) return static_cast<DWORD>(found);
  DWORD error = OpenJobUser(request.user, &job->token, &job->userName);
  if (error != ERROR_SUCCESS) return error;
  LONG taken = TakeJobId(&job->id);
  if (taken != ERROR_SUCCESS) return static_cast<DWORD>(taken);

  job->printer = request.printer;
  if (request.document) job->document = std::u16string(request.document);
  job->totalPages = request.totalPages;
  job->bufferBytes = request.bufferBytes ? request.bufferBytes : SPOOLER_DEFAULT_BUFFER_BYTES;
  job->stepHook = request.stepHook;
  job->stepContext = request.stepContext;
  job->spoolFile = SpoolFilePath(job->id);
  error = Spool(request, job.get());
  if (error != ERROR_SUCCESS) return error;
  GetSystemTime(&job->submitted);

  auto& table = Jobs();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    table.jobs[job->id] = job;
  }
  error = EngineQueue(job);
  if (error != ERROR_SUCCESS) {
    // The spooler stopped in between, or no worker could be made: the job is withdrawn.
    {
      std::lock_guard<std::mutex> guard(table.lock);
      table.jobs.erase(job->id);
    }
    RemoveSpoolFile(job->spoolFile);
    return error;
  }
  *jobId = job->id;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace hcy::spooler

extern "C" BOOL SpoolerSubmitJob(const SpoolerJobRequest* request, DWORD* jobId) {
  DWORD error = hcy::spooler::CheckRequest(request, jobId);
  if (error == ERROR_SUCCESS) error = hcy::spooler::Submit(*request, jobId);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
