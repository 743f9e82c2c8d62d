/*
 * Maps job record files as shared views. The section takes its size from the file, so a new file
 * gets its length first; an existing one must pass the size and lock checks. RefusedAccess reads
 * the thread's last error, so it has to be called straight after a failure.
 */
#include "spooler/job_record_map.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {
namespace {

// Maps `bytes` bytes of `file` shared; the mapping object goes at once, the view keeps it.
JobRecordHeader* MapView(HANDLE file, bool writable, size_t bytes) {
  HANDLE section = CreateFileMappingW(file, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
  if (!section) return nullptr;
  void* view = MapViewOfFile(section, writable ? FILE_MAP_READ | FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, bytes);
  // CloseHandle may change the last error, so the one from MapViewOfFile is kept across it.
  DWORD error = GetLastError();
  CloseHandle(section);
  SetLastError(error);
  return static_cast<JobRecordHeader*>(view);
}

}  // namespace

JobRecordHeader* MapNewRecord(HostFile file, size_t bytes, DWORD* error) {
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(bytes);
  JobRecordHeader* mapped = nullptr;
  // SetEndOfFile cuts or extends the file at its current pointer, hence the seek first.
  if (SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file)) mapped = MapView(file, true, bytes);
  if (!mapped) *error = GetLastError();
  return mapped;
}

JobRecordHeader* MapLiveRecord(HostFile file, bool writable, size_t* bytes) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || static_cast<ULONGLONG>(size.QuadPart) < sizeof(JobRecordHeader) ||
      !RecordLockHeld(file)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  JobRecordHeader* mapped = MapView(file, writable, static_cast<size_t>(size.QuadPart));
  if (mapped) *bytes = static_cast<size_t>(size.QuadPart);
  return mapped;
}

// The base address alone identifies the view, so the size goes unused.
void UnmapRecord(JobRecordHeader* mapped, size_t) { UnmapViewOfFile(mapped); }

bool RefusedAccess() { return GetLastError() == ERROR_ACCESS_DENIED; }

uint32_t OwnProcessId() { return GetCurrentProcessId(); }

}  // namespace hcy::spooler
