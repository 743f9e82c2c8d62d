// The system's side of a job record (job_records.h): sizing, mapping and unmapping its file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "spooler/host_file.h"
#include "spooler/job_records.h"

namespace hcy::spooler {

// Sizes the new record open at `file` to `bytes` and maps it shared for reading and
// writing: the mapping, or null with `*error` set.
JobRecordHeader* MapNewRecord(HostFile file, size_t bytes, DWORD* error);
// Maps the record open at `file` whole, shared, when it holds at least a header and some
// process holds its lock: the mapping and `*bytes`, or null with the reason kept for
// RefusedAccess.
JobRecordHeader* MapLiveRecord(HostFile file, bool writable, size_t* bytes);
void UnmapRecord(JobRecordHeader* mapped, size_t bytes);
// Whether the last failure of OpenRecordFile or MapLiveRecord was refused access.
bool RefusedAccess();
// The id of this process, as a record keeps its owner.
uint32_t OwnProcessId();

}  // namespace hcy::spooler
