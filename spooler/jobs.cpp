// The job table, waiting for a job, and the hooks that let tests reach into a job.
#include "spooler/jobs.h"

#include <string.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "spooler/printers.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {

Job::~Job() {
  if (token) CloseHandle(token);
  if (spoolLock >= 0) close(spoolLock);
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
    std::lock_guard<std::mutex> guard(table.lock);
    if (job->ended) return;
    removeFile = !table.keepSpoolFiles;
  }
  // The job is deleted as it ends: nothing reads its spool file any more, and whoever
  // sees it ended no longer finds the file.
  if (removeFile) RemoveSpoolFile(job->spoolFile);
  // A printer marked for deletion goes with its last job, before anyone sees the job ended.
  PrinterJobEnded(job->printer, job->id);
  int lock = -1;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    job->ended = true;
    lock = std::exchange(job->spoolLock, -1);
  }
  // A kept file is no longer the job's: the next start of a spooler removes it.
  if (lock >= 0) close(lock);
  table.changed.notify_all();
}

void ForgetJobs() {
  auto& table = Jobs();
  std::map<DWORD, std::shared_ptr<Job>> forgotten;
  bool keep = false;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    forgotten.swap(table.jobs);
    keep = table.keepSpoolFiles;
  }
  if (!keep) {
    for (const auto& [id, job] : forgotten) RemoveSpoolFile(job->spoolFile);
  }
  table.changed.notify_all();
}

void DescribeJobLocked(const Job& job, SpoolerJobResult* out) {
  *out = job.result;
  out->jobId = job.id;
  out->status = job.status;
  out->totalPages = job.totalPages;
  out->pagesPrinted = job.pagesPrinted;
  out->ended = job.ended ? TRUE : FALSE;
  out->bytesSpooled = job.bytes;
  size_t chars = job.spoolFile.size() < MAX_PATH ? job.spoolFile.size() : MAX_PATH - 1;
  memcpy(out->spoolFile, job.spoolFile.c_str(), chars * sizeof(WCHAR));
  out->spoolFile[chars] = u'\0';
}

}  // namespace hcy::spooler

using hcy::spooler::FindJobLocked;
using hcy::spooler::Jobs;

extern "C" BOOL SpoolerWaitJob(DWORD jobId, DWORD timeoutMs, SpoolerJobResult* result) {
  auto& table = Jobs();
  std::unique_lock<std::mutex> guard(table.lock);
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
  std::lock_guard<std::mutex> guard(table.lock);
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
    std::lock_guard<std::mutex> guard(table.lock);
    auto job = FindJobLocked(jobId);
    if (!job) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    job->status = status;
  }
  table.changed.notify_all();
  return TRUE;
}

extern "C" BOOL SpoolerTestSetJobPages(DWORD jobId, DWORD totalPages, DWORD pagesPrinted) {
  auto& table = Jobs();
  {
    std::lock_guard<std::mutex> guard(table.lock);
    auto job = FindJobLocked(jobId);
    if (!job) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    job->totalPages = totalPages;
    job->pagesPrinted = pagesPrinted;
  }
  table.changed.notify_all();
  return TRUE;
}

extern "C" DWORD SpoolerTestJobCommands(DWORD jobId, DWORD* out, DWORD capacity) {
  auto& table = Jobs();
  std::lock_guard<std::mutex> guard(table.lock);
  auto job = FindJobLocked(jobId);
  if (!job) return 0;
  for (DWORD i = 0; out && i < capacity && i < job->commands.size(); ++i) out[i] = job->commands[i];
  return static_cast<DWORD>(job->commands.size());
}

extern "C" void SpoolerTestKeepSpoolFiles(BOOL keep) {
  auto& table = Jobs();
  std::lock_guard<std::mutex> guard(table.lock);
  table.keepSpoolFiles = keep != FALSE;
}
