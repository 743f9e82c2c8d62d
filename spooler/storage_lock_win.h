// The byte-range locks of the host's storage on Windows (LockFileEx), which the system
// drops when the holding handle is closed or its process ends, killed or not. Windows locks
// are mandatory for ReadFile and WriteFile of other handles, so the ranges that mean "held"
// lie far beyond any data a file holds and never stand in the way of its readers.
#pragma once

#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace hcy::spooler {

// Opens, creating it when missing, the file `name` of the locks' folder (spool\PORTS), after
// making the storage folder and the locks' folder, which is private to the account.
// ERROR_SUCCESS or the error met (ERROR_ACCESS_DENIED for a folder or a link in the file's
// place, or a locks' folder that is not the account's own).
DWORD OpenLockFile(const hcy::WideString& name, HANDLE* file);

// The byte whose exclusive lock marks a spool file or job record as its owner's.
constexpr ULONGLONG kLivenessByte = 1ull << 40;

// Locks one byte of `file`: exclusive or shared, waiting or failing at once. ERROR_SUCCESS,
// ERROR_LOCK_VIOLATION when another holds it and `wait` is false, or the error met.
DWORD LockByte(HANDLE file, ULONGLONG byte, bool exclusive, bool wait);
void UnlockByte(HANDLE file, ULONGLONG byte);

// Whether some other handle holds byte `byte` of `file` exclusively.
bool ByteLockHeld(HANDLE file, ULONGLONG byte);

}  // namespace hcy::spooler
