// The record filed beside a job's data: job.json.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"
#include "ui/cups_job.h"
#include "ui/job_ending.h"

namespace hcy::ui {

struct JobRecord {
  DWORD jobId = 0;
  WideText document;   // empty unless the job completed
  uint32_t pages = 0;  // 0 unless the job completed; the spooler's count is unsigned
  JobOutcome outcome = JobOutcome::Incomplete;
  ULONGLONG bytes = 0;      // bytes of data.prn
};

// {"jobId": n, "document": "...", "pages": n, "outcome": "...", "bytes": n} and
// a line feed, in UTF-8; a job of CUPS job `cups` adds "cupsJob": n after the bytes,
// and "cupsQueue": "..." when the queue is known. Texts are escaped for JSON: quote,
// backslash and every control character; unpaired surrogates become U+FFFD.
std::string JobRecordJson(const JobRecord& record, const CupsJob& cups = {});

// The record of a job the program gave up: outcome "failed", no document, pages
// or bytes, the CUPS job as above, then "reason" (UTF-8).
std::string FailedJobRecordJson(DWORD jobId, const std::string& reason, const CupsJob& cups = {});

}  // namespace hcy::ui
