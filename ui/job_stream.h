// Receiving a job's byte stream into its data file with flat memory: bytes are passed on
// as soon as they can no longer belong to the ending, and only the last kMaxEndingBytes are
// held back until the stream ends.
#pragma once

#include <functional>

#include "platform/platform.h"
#include "ui/job_ending.h"

namespace hcy::ui {

// Reads up to `room` bytes into `into`. TRUE with *got bytes (0 allowed); FALSE with the
// last error set: ERROR_BROKEN_PIPE is the end of the stream, anything else a failure.
using StreamReader = std::function<BOOL(BYTE* into, DWORD room, DWORD* got)>;
// Appends `count` job-data bytes to the data file. FALSE with the last error set.
using DataWriter = std::function<BOOL(const BYTE* bytes, DWORD count)>;

struct StreamResult {
  ULONGLONG received = 0;   // every byte read, ending included
  ULONGLONG dataBytes = 0;  // bytes handed to the writer
  DWORD readError = 0;      // the error that ended the stream other than its end, or 0
  DWORD writeError = 0;     // the writer's error; the stream was abandoned, or 0
  JobEnding ending;         // Incomplete after a read error; unset after a write error
};

// Size of one read request at most.
constexpr DWORD kStreamReadBytes = 64 * 1024;

// Reads the stream to its end and writes its job data. After a read error everything
// received counts as job data (outcome Incomplete). After a write error reading stops at
// once and the result's ending must not be used.
StreamResult ReceiveJobStream(const StreamReader& read, const DataWriter& write);

}  // namespace hcy::ui
