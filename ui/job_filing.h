// Filing a job in the product data folder:
//   <data folder>\Jobs\<stamp>-<job id>\data.prn   the job's bytes, exactly
//   <data folder>\Jobs\<stamp>-<job id>\job.json   its record, written last
//   <data folder>\Jobs\<stamp>-<job id>\filing.lock held open, unshared, while
//   filing
// The job folder is made new by this program and readable by its owner alone;
// job.json appears only once data.prn is complete (it is written as
// job.json.tmp and renamed), so a reader that finds job.json finds the whole
// job.
//
// filing.lock tells a reader whether the program still works on the job: it is
// opened without sharing before data.prn and closed only after job.json is in
// place, so a reader that can open it and then finds no job.json knows the
// program ended (or was killed) without filing. A job that cannot be filed
// leaves no data.prn: only a job.json with the outcome "failed" and the reason,
// when that can still be written.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"
#include "ui/job_record.h"

namespace hcy::ui {

struct JobFiling {
  WideText folder;                 // the job folder
  HANDLE dataFile = INVALID_HANDLE_VALUE;  // data.prn, open for writing
  HANDLE lockFile = INVALID_HANDLE_VALUE;  // filing.lock, open without sharing
  CupsJob cups;  // named in the job's record, filed or given up
};

constexpr WCHAR kFilingLockName[] = HCY_TEXT("filing.lock");

// <data folder>\Jobs\<stamp>-<job id>
WideText JobFolderPath(const WideText& dataFolder, const WideText& stamp, DWORD jobId);

// Creates the Jobs folder when missing, then the job folder, which must not
// exist yet (ERROR_ALREADY_EXISTS otherwise: an existing folder is never
// written into), restricts it to its owner, takes filing.lock and opens a new,
// empty data.prn in it. Returns 0 or a Win32 error; on error nothing is left
// open (a folder made is left, without data.prn).
DWORD BeginJobFiling(const WideText& dataFolder, const WideText& stamp, DWORD jobId, JobFiling* filing);

// Appends job bytes to data.prn. FALSE with the last error set.
BOOL AppendJobData(JobFiling* filing, const BYTE* bytes, DWORD count);

// Closes data.prn and writes job.json for `record` and the filing's CUPS job, then
// lets filing.lock go.
// Returns 0 or a Win32 error; on error the filing is still held for
// FailJobFiling.
DWORD FinishJobFiling(JobFiling* filing, const JobRecord& record);

// Gives the job up: removes data.prn (and a half-written record), writes
// job.json with the outcome "failed", the filing's CUPS job and `reason` (UTF-8)
// as best it can, and lets filing.lock go. Returns 0 when the failed record was
// written, else its Win32 error. Safe to call on a filing that never began or has ended.
DWORD FailJobFiling(JobFiling* filing, DWORD jobId, const std::string& reason);

}  // namespace hcy::ui
