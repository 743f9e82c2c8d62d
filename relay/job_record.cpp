#include "relay/job_record.h"

#include "common/heap_block.h"

namespace {

const DWORD kJobRecordLevel = 1;

}  // namespace

BOOL QueryJobRecordSize(HANDLE printer, DWORD jobId, DWORD* needed) {
  *needed = 0;
  // Only the last error tells: clear it first, so a stale ERROR_INSUFFICIENT_BUFFER from
  // an earlier call can never pass for a live job.
  SetLastError(ERROR_SUCCESS);
  GetJobW(printer, jobId, kJobRecordLevel, nullptr, 0, needed);
  return GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

JOB_INFO_1W* ReadJobRecord(HANDLE printer, DWORD jobId, DWORD size) {
  // A block smaller than the record itself could not hold what is read from it below.
  if (size < sizeof(JOB_INFO_1W)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nullptr;
  }
  BYTE* block = static_cast<BYTE*>(AllocZeroed(size));
  if (block == nullptr) return nullptr;
  DWORD needed = 0;
  if (!GetJobW(printer, jobId, kJobRecordLevel, block, size, &needed)) {
    FreeBlock(block);
    return nullptr;
  }
  return reinterpret_cast<JOB_INFO_1W*>(block);
}
