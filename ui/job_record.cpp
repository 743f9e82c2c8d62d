#include "ui/job_record.h"

#include <stdio.h>

#include "ui/ui_text.h"

namespace zolui {
namespace {

std::string JsonString(const std::string& utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  out += "\"";
  return out;
}

std::string RecordJson(const JobRecord& record, const std::string* reason) {
  char numbers[160];
  std::string json =
      "{\"jobId\": " + std::to_string(record.jobId) + ", \"document\": " + JsonString(Utf8FromUtf16(record.document));
  snprintf(numbers, sizeof numbers, ", \"pages\": %lu, \"outcome\": \"%s\", \"bytes\": %llu",
           static_cast<unsigned long>(record.pages), OutcomeName(record.outcome),
           static_cast<unsigned long long>(record.bytes));
  json += numbers;
  if (reason != nullptr) json += ", \"reason\": " + JsonString(*reason);
  return json + "}\n";
}

}  // namespace

std::string JobRecordJson(const JobRecord& record) { return RecordJson(record, nullptr); }

std::string FailedJobRecordJson(DWORD jobId, const std::string& reason) {
  JobRecord record;
  record.jobId = jobId;
  record.outcome = JobOutcome::Failed;
  return RecordJson(record, &reason);
}

}  // namespace zolui
