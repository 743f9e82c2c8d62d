#include "spooler/storage_lock_win.h"

#include "spooler/own_folder.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {
namespace {

OVERLAPPED At(ULONGLONG byte) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(byte);
  at.OffsetHigh = static_cast<DWORD>(byte >> 32);
  return at;
}

}  // namespace

DWORD OpenLockFile(const hcy::WideString& name, HANDLE* file) {
  *file = INVALID_HANDLE_VALUE;
  hcy::WideString storage = SpoolStorageFolder(HCY_TEXT(""));
  storage.pop_back();  // the trailing backslash
  if (!CreateDirectoryW(storage.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return GetLastError();
  hcy::WideString folder = SpoolStorageFolder(HCY_TEXT("PORTS"));
  if (DWORD error = MakeOwnFolder(folder)) return error;
  HANDLE opened = CreateFileW((folder + WCHAR('\\') + name).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(opened, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    CloseHandle(opened);
    return ERROR_ACCESS_DENIED;
  }
  *file = opened;
  return ERROR_SUCCESS;
}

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
