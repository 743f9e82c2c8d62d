#include "spooler/job_spooling.h"

#include <utility>
#include <vector>

#include "platform/platform_cxx.h"
#if defined(_WIN32)
#include <sddl.h>
#else
#include "platform/posix/security/token.h"
#endif
#include "spooler/as_spooler.h"
#include "spooler/host_threads.h"
#include "spooler/job_engine.h"
#include "spooler/job_ids.h"
#include "spooler/printers.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {
namespace {

constexpr DWORD kDataRefusedMask = JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_RESTART;

}  // namespace

#if defined(_WIN32)
namespace {

// The user record of a token.
bool TokenUserOf(HANDLE token, std::vector<BYTE>* info) {
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  if (bytes < sizeof(TOKEN_USER)) return false;
  info->resize(bytes);
  return GetTokenInformation(token, TokenUser, info->data(), bytes, &bytes) != FALSE;
}

bool IsProcessAccount(PSID sid) {
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &process)) return false;
  std::vector<BYTE> info;
  bool same = TokenUserOf(process, &info) && EqualSid(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, sid);
  CloseHandle(process);
  return same;
}

// The account's name. An account the system cannot name (Wine names none of its own) is
// the process's user name when it is the process's account, else its SID's text.
bool AccountName(PSID sid, hcy::WideString* name) {
  WCHAR account[256];
  WCHAR domain[256];
  DWORD accountChars = 256;
  DWORD domainChars = 256;
  SID_NAME_USE use;
  if (LookupAccountSidW(nullptr, sid, account, &accountChars, domain, &domainChars, &use)) {
    *name = account;
    return true;
  }
  accountChars = 256;
  if (IsProcessAccount(sid) && GetUserNameW(account, &accountChars)) {
    *name = account;
    return true;
  }
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  *name = text;
  LocalFree(text);
  return true;
}

}  // namespace

// Windows has no uid: the account's relative id (the last part of its SID) stands in, which
// tells the accounts of one machine apart.
bool TokenAccount(HANDLE token, hcy::WideString* name, uint32_t* uid) {
  std::vector<BYTE> info;
  if (!TokenUserOf(token, &info)) return false;
  PSID sid = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
  if (!AccountName(sid, name)) return false;
  UCHAR parts = *GetSidSubAuthorityCount(sid);
  *uid = parts ? static_cast<uint32_t>(*GetSidSubAuthority(sid, parts - 1u)) : 0u;
  return true;
}
#else
bool TokenAccount(HANDLE token, hcy::WideString* name, uint32_t* uid) {
  auto object = TokenGet(token);
  if (!object) return false;
  *name = Wide(object->identity.userName);
  *uid = object->identity.uid;
  return true;
}
#endif

DWORD OpenCallerAsJobUser(HANDLE* token, hcy::WideString* name, uint32_t* uid) {
  *token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_ALL_ACCESS, TRUE, token)) {
    if (GetLastError() != ERROR_NO_TOKEN) return GetLastError();
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token)) return GetLastError();
  }
#if defined(_WIN32)
  // The job keeps a token of its own, which nothing the caller later does to its token
  // changes; the port's thread impersonates it.
  HANDLE own = nullptr;
  BOOL duplicated =
      DuplicateTokenEx(*token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenImpersonation, &own);
  DWORD error = GetLastError();
  CloseHandle(*token);
  *token = own;
  if (!duplicated) return error;
#endif
  if (!TokenAccount(*token, name, uid)) {
    CloseHandle(*token);
    *token = nullptr;
    return ERROR_INVALID_HANDLE;
  }
  return ERROR_SUCCESS;
}

DWORD BeginJob(JobStart start, std::shared_ptr<Job>* out) {
  auto job = std::make_shared<Job>();
  job->token = std::exchange(start.token, nullptr);
  if (!EngineAccepting()) return kErrorServiceNotActive;
  AsSpooler self;
  PrinterRecord printer;
  LONG found = ReadPrinter(start.printer.c_str(), &printer);
  if (found != ERROR_SUCCESS) return static_cast<DWORD>(found);
  if (printer.status & PRINTER_STATUS_PENDING_DELETION) return ERROR_INVALID_PRINTER_STATE;
  job->port = std::move(printer.port);
  LONG taken = TakeJobId(&job->id);
  if (taken != ERROR_SUCCESS) return static_cast<DWORD>(taken);

  job->printer = std::move(start.printer);
  job->document = std::move(start.document);
  job->userName = std::move(start.userName);
  job->userUid = start.userUid;
  job->bufferBytes = start.bufferBytes ? start.bufferBytes : SPOOLER_DEFAULT_BUFFER_BYTES;
  job->stepHook = start.stepHook;
  job->stepContext = start.stepContext;
  job->spoolFile = SpoolFilePath(job->id);
  job->SetPages(start.totalPages, 0);
  job->SetStatus(JOB_STATUS_SPOOLING);
  GetSystemTime(&job->submitted);
  DWORD error = CreateSpoolFile(job->spoolFile, &job->spoolLock);
  if (error != ERROR_SUCCESS) return error;
  error = PublishJob(job.get());
  // A DeletePrinter that marked the printer since it was read may have counted its jobs
  // before this one was published: the job withdraws, and the printer goes if it was the
  // printer's last.
  if (error == ERROR_SUCCESS) error = PrinterTakesJobs(job->printer);
  if (error != ERROR_SUCCESS) {
    RemoveSpoolFile(job->spoolFile);
    if (job->record.file != kNoHostFile) {
      WithdrawJobRecord(job->id, &job->record);
      PrinterJobEnded(job->printer, job->id);
    }
    return error;
  }
  auto& table = Jobs();
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    table.jobs[job->id] = job;
  }
  *out = std::move(job);
  return ERROR_SUCCESS;
}

DWORD AppendJobData(Job& job, const void* data, size_t size) {
  if (job.Status() & kDataRefusedMask) return ERROR_PRINT_CANCELLED;
  DWORD error = AppendSpoolFile(job.spoolLock, data, size);
  if (error != ERROR_SUCCESS) return error;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
    job.bytes += size;
  }
  StoreBytes(*job.words, job.bytes);
  return ERROR_SUCCESS;
}

DWORD AppendJobDataFrom(Job& job, HostFile source) {
  ULONGLONG bytes = 0;
  DWORD error = AppendSpoolFileFrom(job.spoolLock, source, &bytes);
  {
    std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
    job.bytes += bytes;
  }
  StoreBytes(*job.words, job.bytes);
  return error;
}

DWORD QueueJob(const std::shared_ptr<Job>& job) {
  job->UpdateStatus([](DWORD status) { return status & ~static_cast<DWORD>(JOB_STATUS_SPOOLING); });
  DWORD error = EngineQueue(job);
  if (error != ERROR_SUCCESS) {
    // The spooler stopped in between, or no worker could be made: the job is withdrawn.
    {
      std::lock_guard<hcy::spooler::Mutex> guard(Jobs().lock);
      Jobs().jobs.erase(job->id);
    }
    RemoveSpoolFile(job->spoolFile);
    WithdrawJobRecord(job->id, &job->record);
  }
  Jobs().changed.notify_all();
  return error;
}

void AbandonJob(const std::shared_ptr<Job>& job) {
  job->UpdateStatus([](DWORD status) {
    return (status & ~static_cast<DWORD>(JOB_STATUS_SPOOLING)) | JOB_STATUS_DELETING | JOB_STATUS_DELETED;
  });
  EndJob(job);
}

}  // namespace hcy::spooler
