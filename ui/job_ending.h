// How a job's byte stream ends, told by the bytes at its very end.
//
// The monitor sends the job's bytes unchanged and then one of three endings: the end
// trailer (end marker, page field, document field, delimiter), the cancel marker, or
// nothing. Job data is not escaped, so an ending is recognised only by its place at the
// very end of the stream; marker bytes anywhere else are job data.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/platform.h"
#include "ui/wide_text.h"

namespace hcy::ui {

// "@@\rQv3_KTR_Port\n@@EOF\t" and its terminator.
constexpr size_t kEndMarkerBytes = 23;
// "@@\rQv3_KTR_Port\n@@CANCEL\t" and its terminator.
constexpr size_t kCancelMarkerBytes = 26;
// "-2147483648\t": the longest page count the monitor writes, and its tab.
constexpr size_t kPageFieldMaxBytes = 12;
// "yat" and up to 2044 characters of the name, UTF-16LE: 2047 characters.
constexpr size_t kDocumentFieldMaxBytes = 2 * 2047;
// 0x09 0x00.
constexpr size_t kDelimiterBytes = 2;
// The longest ending the monitor sends. Bytes further from the end than this are job data
// whatever follows them.
constexpr size_t kMaxEndingBytes = kEndMarkerBytes + kPageFieldMaxBytes + kDocumentFieldMaxBytes + kDelimiterBytes;

// Failed is never read from a stream: it is the program's own verdict on a job
// it could not receive or file.
enum class JobOutcome { Completed, Cancelled, Incomplete, Failed };

struct JobEnding {
  JobOutcome outcome = JobOutcome::Incomplete;
  size_t dataBytes = 0;       // leading bytes of the examined tail that are job data
  int32_t pages = 0;          // Completed only
  WideText document;    // Completed only
};

// Classifies the last `length` bytes of a stream (all of it when shorter than
// kMaxEndingBytes; passing more is allowed, only the last kMaxEndingBytes can hold the
// ending):
// - Cancelled when the stream ends in the cancel marker;
// - Completed when it ends in a whole end trailer: the end marker, the page count as the
//   monitor formats it (optional minus, decimal digits without leading zeros, in the 32-bit
//   range) and a tab, "yat" and an even number of name bytes in UTF-16LE, then 0x09 0x00;
// - Incomplete otherwise (no ending, or a partial one): every byte is job data.
// The cancel marker is tested first. When several end markers could start a valid trailer,
// the one nearest the end wins, so job data that itself contains a whole trailer stays
// job data.
JobEnding ClassifyEnding(const BYTE* tail, size_t length);

// "completed", "cancelled", "incomplete" or "failed".
const char* OutcomeName(JobOutcome outcome);

}  // namespace hcy::ui
