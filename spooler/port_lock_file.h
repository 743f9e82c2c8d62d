// The system's side of a port's lock (port_lock.h): the port's lock file and its two
// one-byte ranges, the turnstile and the port itself.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"
#include "spooler/host_file.h"

namespace hcy::spooler {

// Opens (creating it when missing) the lock file of `port` in the locks' folder (made when
// missing). ERROR_SUCCESS or a Win32 error (ERROR_ACCESS_DENIED for a folder or file that
// is not the spooler account's own, or a link in their place).
DWORD OpenPortLockFile(const hcy::WideString& port, HostFile* file);

// Takes the port through the turnstile: at once, or waiting with `wait` until the holder
// lets go or ends. ERROR_SUCCESS, ERROR_LOCK_VIOLATION when the port (or the turnstile) is
// held and `wait` is false, or the error met.
DWORD TakePort(HostFile file, bool wait);

}  // namespace hcy::spooler
