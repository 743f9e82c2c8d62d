// Platform services that programs of the product need and Win32 offers only through
// security descriptors. Each is a small, documented mapping that the Windows build
// implements with the system's own calls.
#pragma once

#include "platform.h"

extern "C" {

// Gives the file or folder at `path` (a Windows path) access for its owner alone: nobody
// else may list, read, change or enter it. A symbolic link at `path` is refused with
// ERROR_ACCESS_DENIED rather than followed. On Linux the mode becomes 0700 for a folder
// and 0600 for a file; on Windows the object's DACL is replaced by one protected entry
// granting the owner full control (SetSecurityInfo). FALSE with the last error set when
// the object cannot be reached or changed.
BOOL WINAPI PlatformRestrictToOwner(LPCWSTR path);

}  // extern "C"

#if !defined(_WIN32)
// The host's own side, for the programs that run only on the host (the spooler host):
// the one errno-to-Win32 table (Win32ErrorFromErrno) and the host calls retried while a
// signal interrupts them (OpenRetrying, ReadToEnd, WriteAll, FlockRetrying, ...).
#include "posix/files/file_errors.h"
#include "posix/files/retrying_io.h"
#endif
