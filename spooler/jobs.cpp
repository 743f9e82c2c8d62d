// The job table, waiting for a job, and the hooks that let tests reach into a job.
#include "spooler/jobs.h"

#include <string.h>

#include <chrono>
#include <utility>

#include "spooler/printers.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {

Job::~Job() {
  if (token) CloseHandle(token);
  WithdrawJobRecord(id, &record);
  ReleaseJobRecordMapping(&record);
  CloseHostFile(&spoolLock);
}

JobTable& Jobs() {
  // Never destroyed: a worker still running at exit may reach it.
  static JobTable* table = new JobTable();
  return *table;
}

std::shared_ptr<Job> FindJobLocked(DWORD id) {
  auto& table = Jobs();
  auto found = table.jobs.find(id);
  return found == table.jobs.end() ? nullptr : found->second;
}

void EndJob(const std::shared_ptr<Job>& job) {
  auto& table = Jobs();
  bool removeFile = false;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    if (job->ended) return;
    removeFile = !table.keepSpoolFiles;
  }
  // The job is deleted as it ends: nothing reads its spool file any more, and whoever
  // sees it ended no longer finds the file.
  if (removeFile) RemoveSpoolFile(job->spoolFile);
  // Other processes no longer find the job either; its words stay mapped for this one.
  WithdrawJobRecord(job->id, &job->record);
  // A printer marked for deletion goes with its last job, before anyone sees the job ended.
  PrinterJobEnded(job->printer, job->id);
  HostFile lock = kNoHostFile;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    job->ended = true;
    lock = std::exchange(job->spoolLock, kNoHostFile);
  }
  // A kept file is no longer the job's: the next start of a spooler removes it.
  CloseHostFile(&lock);
  table.changed.notify_all();
}

void ForgetJobs() {
  auto& table = Jobs();
  std::map<DWORD, std::shared_ptr<Job>> forgotten;
  bool keep = false;
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    forgotten.swap(table.jobs);
    keep = table.keepSpoolFiles;
  }
  if (!keep) {
    for (const auto& [id, job] : forgotten) RemoveSpoolFile(job->spoolFile);
  }
  // A job's record goes with its last reference: a job still running keeps it until its
  // worker lets go.
  table.changed.notify_all();
}

void DescribeJobLocked(const Job& job, SpoolerJobResult* out) {
  *out = job.result;
  out->jobId = job.id;
  out->status = job.Status();
  out->totalPages = job.TotalPages();
  out->pagesPrinted = job.PagesPrinted();
  out->ended = job.ended ? TRUE : FALSE;
  out->bytesSpooled = job.bytes;
  size_t chars = job.spoolFile.size() < MAX_PATH ? job.spoolFile.size() : MAX_PATH - 1;
  memcpy(out->spoolFile, job.spoolFile.c_str(), chars * sizeof(WCHAR));
  out->spoolFile[chars] = HCY_TEXT('\0');
}

JobView ViewOf(const Job& job) {
  JobView view;
  view.id = job.id;
  view.printer = job.printer;
  view.port = job.port;
  view.user = job.userName;
  view.document = job.document;
  view.userUid = job.userUid;
  view.submitted = job.submitted;
  view.status = job.Status();
  view.totalPages = job.TotalPages();
  view.pagesPrinted = job.PagesPrinted();
  view.bytes = LoadBytes(*job.words);
  view.parameters = LoadParameters(*job.words);
  return view;
}

DWORD PublishJob(Job* job) {
  StoreBytes(job->ownWords, job->bytes);
  DWORD error = CreateJobRecord(ViewOf(*job), &job->record);
  if (error == ERROR_SUCCESS) job->words = &job->record.mapped->words;
  return error;
}

std::vector<JobView> MachineJobs(const hcy::WideString* printer) {
  auto reaches = [printer](const hcy::WideString& jobPrinter) {
    return !printer || lstrcmpiW(printer->c_str(), jobPrinter.c_str()) == 0;
  };
  std::map<DWORD, JobView> found;
  {
    auto& table = Jobs();
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    for (const auto& [id, job] : table.jobs) {
      if (!job->ended && reaches(job->printer)) found.emplace(id, ViewOf(*job));
    }
  }
  // A job of this process that ended meanwhile has withdrawn its record: it is not read.
  for (DWORD id : ListJobRecordIds()) {
    if (found.count(id)) continue;
    {
      auto& table = Jobs();
      std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
      if (table.jobs.count(id)) continue;
    }
    JobView view;
    if (ReadJobRecord(id, &view) && reaches(view.printer)) found.emplace(id, std::move(view));
  }
  std::vector<JobView> jobs;
  jobs.reserve(found.size());
  for (auto& [id, view] : found) jobs.push_back(std::move(view));
  return jobs;
}

}  // namespace hcy::spooler

using hcy::spooler::FindJobLocked;
using hcy::spooler::Jobs;

extern "C" BOOL SpoolerWaitJob(DWORD jobId, DWORD timeoutMs, SpoolerJobResult* result) {
  auto& table = Jobs();
  std::unique_lock<hcy::spooler::Mutex> guard(table.lock);
  auto job = FindJobLocked(jobId);
  if (!job) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto ended = [&] { return job->ended; };
  bool done = true;
  if (timeoutMs == INFINITE) {
    table.changed.wait(guard, ended);
  } else {
    done = table.changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), ended);
  }
  if (result) hcy::spooler::DescribeJobLocked(*job, result);
  if (!done) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL SpoolerGetJobResult(DWORD jobId, SpoolerJobResult* result) {
  auto& table = Jobs();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  auto job = FindJobLocked(jobId);
  if (!job || !result) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  hcy::spooler::DescribeJobLocked(*job, result);
  return TRUE;
}

extern "C" BOOL SpoolerTestSetJobStatus(DWORD jobId, DWORD status) {
  auto& table = Jobs();
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    auto job = FindJobLocked(jobId);
    if (!job) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    job->SetStatus(status);
  }
  table.changed.notify_all();
  return TRUE;
}

extern "C" BOOL SpoolerTestSetJobPages(DWORD jobId, DWORD totalPages, DWORD pagesPrinted) {
  auto& table = Jobs();
  {
    std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
    auto job = FindJobLocked(jobId);
    if (!job) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    job->SetPages(totalPages, pagesPrinted);
  }
  table.changed.notify_all();
  return TRUE;
}

extern "C" DWORD SpoolerTestJobCommands(DWORD jobId, DWORD* out, DWORD capacity) {
  auto& table = Jobs();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  auto job = FindJobLocked(jobId);
  if (!job) return 0;
  for (DWORD i = 0; out && i < capacity && i < job->commands.size(); ++i) out[i] = job->commands[i];
  return static_cast<DWORD>(job->commands.size());
}

extern "C" void SpoolerTestKeepSpoolFiles(BOOL keep) {
  auto& table = Jobs();
  std::lock_guard<hcy::spooler::Mutex> guard(table.lock);
  table.keepSpoolFiles = keep != FALSE;
}
