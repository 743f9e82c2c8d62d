// The spooler's own folders: made by the spooler's account and kept in its hands.
#pragma once

#include <sys/types.h>

#include "platform/platform.h"

namespace hcy::spooler {

// Opens the folder at Windows path `path` (its parent must exist), never through a link,
// made with `mode` when missing and given `mode` again when it has another: a descriptor,
// or -1 with errno set. A folder owned by another account is refused (EACCES) rather than
// used; a link or a file in its place fails (ELOOP, ENOTDIR).
int OpenOwnFolder(const char16_t* path, mode_t mode);

}  // namespace hcy::spooler
