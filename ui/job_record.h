// The record filed beside a job's data: job.json.
#pragma once

#include <stdint.h>

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"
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
// a line feed, in UTF-8. Texts are escaped for JSON: quote, backslash and every
// control character; unpaired surrogates become U+FFFD.
std::string JobRecordJson(const JobRecord& record);

// The record of a job the program gave up: outcome "failed", no document, pages
// or bytes, and "reason" (UTF-8) after the bytes.
std::string FailedJobRecordJson(DWORD jobId, const std::string& reason);

}  // namespace hcy::ui
