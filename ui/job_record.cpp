#include "ui/job_record.h"

#include "platform/platform_cxx.h"
#include "tooltext/json_string.h"

namespace hcy::ui {
namespace {

std::string RecordJson(const JobRecord& record, const CupsJob& cups, const std::string* reason) {
  char numbers[160];
  std::string json =
      "{\"jobId\": " + std::to_string(record.jobId) + ", \"document\": " + hcy::JsonString(Narrow(record.document));
  snprintf(numbers, sizeof numbers, ", \"pages\": %lu, \"outcome\": \"%s\", \"bytes\": %llu",
           static_cast<unsigned long>(record.pages), OutcomeName(record.outcome),
           static_cast<unsigned long long>(record.bytes));
  json += numbers;
  if (cups.id) {
    json += ", \"cupsJob\": " + std::to_string(*cups.id);
    if (!cups.queue.empty()) json += ", \"cupsQueue\": " + hcy::JsonString(cups.queue);
  }
  if (reason != nullptr) json += ", \"reason\": " + hcy::JsonString(*reason);
  return json + "}\n";
}

}  // namespace

std::string JobRecordJson(const JobRecord& record, const CupsJob& cups) { return RecordJson(record, cups, nullptr); }

std::string FailedJobRecordJson(DWORD jobId, const std::string& reason, const CupsJob& cups) {
  JobRecord record;
  record.jobId = jobId;
  record.outcome = JobOutcome::Failed;
  return RecordJson(record, cups, &reason);
}

}  // namespace hcy::ui
