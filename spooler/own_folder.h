// The spooler's own folders: made by the spooler's account and kept in its hands.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace hcy::spooler {

#if defined(_WIN32)
// Makes the folder at `path` when missing (its parent must exist) and gives it to its owner
// alone (PlatformRestrictToOwner), again each time, so a folder loosened meanwhile is
// tightened. The host folder and all below it are the account's that loaded the host, so
// the owner is that account; a link or a file in the folder's place is refused
// (ERROR_ACCESS_DENIED, ERROR_DIRECTORY) rather than followed. A Win32 error code.
DWORD MakeOwnFolder(const hcy::WideString& path);
#else
// Opens the folder at Windows path `path` (its parent must exist), never through a link,
// made with `mode` when missing and given `mode` again when it has another: a descriptor,
// or -1 with errno set. A folder owned by another account is refused (EACCES) rather than
// used; a link or a file in its place fails (ELOOP, ENOTDIR).
int OpenOwnFolder(const char16_t* path, mode_t mode);
#endif

}  // namespace hcy::spooler
