// Filing a job in the product data folder:
//   <data folder>\Jobs\<stamp>-<job id>\data.prn   the job's bytes, exactly
//   <data folder>\Jobs\<stamp>-<job id>\job.json   its record, written last
// The job folder is made new by this program and readable by its owner alone; job.json
// appears only once data.prn is complete (it is written as job.json.tmp and renamed), so
// a reader that finds job.json finds the whole job.
#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"
#include "ui/job_record.h"

namespace zolui {

struct JobFiling {
  WideText folder;                 // the job folder
  HANDLE dataFile = INVALID_HANDLE_VALUE;  // data.prn, open for writing
};

// <data folder>\Jobs\<stamp>-<job id>
WideText JobFolderPath(const WideText& dataFolder, const WideText& stamp, DWORD jobId);

// Creates the Jobs folder when missing, then the job folder, which must not exist yet
// (ERROR_ALREADY_EXISTS otherwise: an existing folder is never written into), restricts
// it to its owner and opens a new, empty data.prn in it. Returns 0 or a Win32 error;
// on error nothing is left open.
DWORD BeginJobFiling(const WideText& dataFolder, const WideText& stamp, DWORD jobId, JobFiling* filing);

// Appends job bytes to data.prn. FALSE with the last error set.
BOOL AppendJobData(JobFiling* filing, const BYTE* bytes, DWORD count);

// Closes data.prn and writes job.json for `record`. Returns 0 or a Win32 error.
DWORD FinishJobFiling(JobFiling* filing, const JobRecord& record);

// Closes data.prn without a record: the folder stays without job.json.
void AbandonJobFiling(JobFiling* filing);

}  // namespace zolui
