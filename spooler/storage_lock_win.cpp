#include "spooler/storage_lock_win.h"

namespace hcy::spooler {
namespace {

OVERLAPPED At(ULONGLONG byte) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(byte);
  at.OffsetHigh = static_cast<DWORD>(byte >> 32);
  return at;
}

}  // namespace

DWORD LockByte(HANDLE file, ULONGLONG byte, bool exclusive, bool wait) {
  OVERLAPPED at = At(byte);
  DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (LockFileEx(file, flags, 0, 1, 0, &at)) return ERROR_SUCCESS;
  DWORD error = GetLastError();
  return error == ERROR_IO_PENDING ? static_cast<DWORD>(ERROR_LOCK_VIOLATION) : error;
}

void UnlockByte(HANDLE file, ULONGLONG byte) {
  OVERLAPPED at = At(byte);
  UnlockFileEx(file, 0, 1, 0, &at);
}

bool ByteLockHeld(HANDLE file, ULONGLONG byte) {
  // A shared lock conflicts with an exclusive one only: readers' own looks do not count.
  DWORD error = LockByte(file, byte, false, false);
  if (error == ERROR_SUCCESS) UnlockByte(file, byte);
  return error == ERROR_LOCK_VIOLATION;
}

}  // namespace hcy::spooler
