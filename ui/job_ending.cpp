#include "ui/job_ending.h"

#include <string.h>

namespace hcy::ui {
namespace {

const BYTE kEndMarker[kEndMarkerBytes] = {'@', '@', '\r', 'Q', 'v', '3', '_', 'K', 'T', 'R', '_', 'P',
                                          'o', 'r', 't', '\n', '@', '@', 'E', 'O', 'F', '\t', 0};
const BYTE kCancelMarker[kCancelMarkerBytes] = {'@', '@', '\r', 'Q', 'v', '3', '_', 'K', 'T', 'R', '_', 'P', 'o',
                                                'r', 't', '\n', '@', '@', 'C', 'A', 'N', 'C', 'E', 'L', '\t', 0};
const BYTE kDocumentPrefix[6] = {'y', 0, 'a', 0, 't', 0};
const BYTE kDelimiter[kDelimiterBytes] = {0x09, 0x00};
// The end marker, the shortest page field ("0\t"), "yat" and the delimiter.
const size_t kMinTrailerBytes = kEndMarkerBytes + 2 + sizeof kDocumentPrefix + kDelimiterBytes;

// Parses a page field "%d\t" at `text` within `length` bytes, as the monitor formats a
// 32-bit count: no plus sign, no leading zeros, no "-0". Returns the field's bytes with its
// tab, or 0 when there is no such field.
size_t ParsePageField(const BYTE* text, size_t length, int32_t* pages) {
  size_t at = 0;
  bool negative = false;
  if (at < length && text[at] == '-') {
    negative = true;
    ++at;
  }
  size_t firstDigit = at;
  int64_t value = 0;
  while (at < length && text[at] >= '0' && text[at] <= '9') {
    if (at - firstDigit == 10) return 0;
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  size_t digits = at - firstDigit;
  if (digits == 0 || at >= length || text[at] != '\t') return 0;
  if (text[firstDigit] == '0' && (digits > 1 || negative)) return 0;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return 0;
  *pages = static_cast<int32_t>(value);
  return at + 1;
}

// A whole end trailer starting at `start` and reaching exactly to `length`.
bool ParseTrailerAt(const BYTE* tail, size_t length, size_t start, JobEnding* ending) {
  if (memcmp(tail + start, kEndMarker, kEndMarkerBytes) != 0) return false;
  size_t at = start + kEndMarkerBytes;
  size_t fieldEnd = length - kDelimiterBytes;
  int32_t pages = 0;
  size_t pageBytes = ParsePageField(tail + at, fieldEnd - at, &pages);
  if (pageBytes == 0) return false;
  at += pageBytes;
  if (fieldEnd - at < sizeof kDocumentPrefix || memcmp(tail + at, kDocumentPrefix, sizeof kDocumentPrefix) != 0) {
    return false;
  }
  at += sizeof kDocumentPrefix;
  size_t nameBytes = fieldEnd - at;
  if (nameBytes % 2 != 0 || nameBytes + sizeof kDocumentPrefix > kDocumentFieldMaxBytes) return false;
  ending->outcome = JobOutcome::Completed;
  ending->dataBytes = start;
  ending->pages = pages;
  ending->document.resize(nameBytes / 2);
  for (size_t i = 0; i < nameBytes / 2; ++i) {
    ending->document[i] = static_cast<WCHAR>(tail[at + 2 * i] | (tail[at + 2 * i + 1] << 8));
  }
  return true;
}

}  // namespace

JobEnding ClassifyEnding(const BYTE* tail, size_t length) {
  JobEnding ending;
  ending.dataBytes = length;
  if (length >= kCancelMarkerBytes && memcmp(tail + length - kCancelMarkerBytes, kCancelMarker, kCancelMarkerBytes) == 0) {
    ending.outcome = JobOutcome::Cancelled;
    ending.dataBytes = length - kCancelMarkerBytes;
    return ending;
  }
  if (length < kMinTrailerBytes || memcmp(tail + length - kDelimiterBytes, kDelimiter, kDelimiterBytes) != 0) {
    return ending;
  }
  size_t earliest = length > kMaxEndingBytes ? length - kMaxEndingBytes : 0;
  for (size_t start = length - kMinTrailerBytes + 1; start-- > earliest;) {
    if (ParseTrailerAt(tail, length, start, &ending)) return ending;
  }
  return ending;
}

const char* OutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Completed:
      return "completed";
    case JobOutcome::Cancelled:
      return "cancelled";
    case JobOutcome::Failed:
      return "failed";
    case JobOutcome::Incomplete:
      break;
  }
  return "incomplete";
}

}  // namespace hcy::ui
