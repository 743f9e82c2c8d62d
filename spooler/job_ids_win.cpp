// An exclusive LockFileEx on a file of the locks' folder. Windows locks belong to a handle,
// and every lock opens the file anew, so the lock also orders threads of one process.
#include "spooler/job_id_lock.h"
#include "spooler/storage_lock_win.h"

namespace hcy::spooler {

JobIdLock::JobIdLock() {
  // The file's name holds a character no port lock's name has.
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (DWORD failed = OpenLockFile(HCY_TEXT("~NextJobId"), &opened)) {
    error = static_cast<LONG>(failed);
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
