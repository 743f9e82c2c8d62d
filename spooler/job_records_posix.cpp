/*
 * Maps job record files as shared memory, so that stores reach other processes mapping the same
 * file. A new file is sized before it is mapped; an existing one must first pass the size and lock
 * checks. RefusedAccess reads errno, so it has to be called straight after a failure.
 */
#include <errno.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_ext.h"
#include "spooler/job_record_map.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {

JobRecordHeader* MapNewRecord(HostFile file, size_t bytes, DWORD* error) {
  void* mapped = MAP_FAILED;
  if (ftruncate(file, static_cast<off_t>(bytes)) == 0) {
    mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  // A failed ftruncate also leaves MAP_FAILED here, so errno still belongs to whichever call
  // failed.
  if (mapped == MAP_FAILED) {
    *error = Win32ErrorFromErrno(errno, {}, 0, ERROR_WRITE_FAULT);
    return nullptr;
  }
  return static_cast<JobRecordHeader*>(mapped);
}

JobRecordHeader* MapLiveRecord(HostFile file, bool writable, size_t* bytes) {
  struct stat info;
  if (fstat(file, &info) != 0 || static_cast<size_t>(info.st_size) < sizeof(JobRecordHeader) || !RecordLockHeld(file)) {
    // A file that is too short sets no errno itself, so all three refusals report ENOENT.
    errno = ENOENT;
    return nullptr;
  }
  size_t size = static_cast<size_t>(info.st_size);
  void* mapped = mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, file, 0);
  if (mapped == MAP_FAILED) return nullptr;
  *bytes = size;
  return static_cast<JobRecordHeader*>(mapped);
}

void UnmapRecord(JobRecordHeader* mapped, size_t bytes) { munmap(mapped, bytes); }

bool RefusedAccess() { return errno == EACCES || errno == EPERM; }

uint32_t OwnProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace hcy::spooler
