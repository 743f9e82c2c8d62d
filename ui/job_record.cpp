#include "ui/job_record.h"

#include <stdio.h>

#include "ui/ui_text.h"

namespace zolui {
namespace {

std::string JsonString(const WideText& text) {
  std::string utf8 = Utf8FromUtf16(text);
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

}  // namespace

std::string JobRecordJson(const JobRecord& record) {
  char numbers[160];
  std::string json = "{\"jobId\": " + std::to_string(record.jobId) + ", \"document\": " + JsonString(record.document);
  snprintf(numbers, sizeof numbers, ", \"pages\": %d, \"outcome\": \"%s\", \"bytes\": %llu}\n",
           static_cast<int>(record.pages), OutcomeName(record.outcome),
           static_cast<unsigned long long>(record.bytes));
  return json + numbers;
}

}  // namespace zolui
