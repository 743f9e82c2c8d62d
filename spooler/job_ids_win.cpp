// An exclusive LockFileEx on a file of the locks' folder. Windows locks belong to a handle,
// and every lock opens the file anew, so the lock also orders threads of one process.
#include "spooler/job_id_lock.h"
#include "spooler/own_folder.h"
#include "spooler/spool_files.h"
#include "spooler/storage_lock_win.h"

namespace hcy::spooler {

JobIdLock::JobIdLock() {
  // The storage folder first, then the locks' folder private to the account. The file's
  // name holds a character no port lock's name has.
  hcy::WideString storage = SpoolStorageFolder(HCY_TEXT(""));
  storage.pop_back();
  if (!CreateDirectoryW(storage.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = static_cast<LONG>(GetLastError());
    return;
  }
  hcy::WideString folder = SpoolStorageFolder(HCY_TEXT("PORTS"));
  if (DWORD made = MakeOwnFolder(folder)) {
    error = static_cast<LONG>(made);
    return;
  }
  HANDLE opened = CreateFileW((folder + HCY_TEXT("\\~NextJobId")).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error = static_cast<LONG>(GetLastError());
    return;
  }
  if (DWORD failed = LockByte(opened, 0, true, true)) {
    error = static_cast<LONG>(failed);
    CloseHandle(opened);
    return;
  }
  file = opened;
}

}  // namespace hcy::spooler
