// The spooler's level-1 record of the job in progress on a port, as job start and job end
// read it: first a size-only query, then the record itself.
#pragma once

#include "platform/platform.h"

// Asks the spooler for the size of the job's level-1 record. The query cannot succeed
// without a buffer; the job exists exactly when it fails with ERROR_INSUFFICIENT_BUFFER.
// TRUE then, with the size in *needed; otherwise FALSE, and the last error is the one the
// spooler left.
BOOL QueryJobRecordSize(HANDLE printer, DWORD jobId, DWORD* needed);

// Reads the job's level-1 record into a new zero-filled block of `size` bytes, released
// with FreeBlock. Null when `size` cannot hold the record, the block cannot be allocated
// or the read fails.
JOB_INFO_1W* ReadJobRecord(HANDLE printer, DWORD jobId, DWORD size);
