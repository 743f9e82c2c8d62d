// The rights of the spooler's caller on the print server.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

// Whether the calling thread acts as the administrator: its token (the process's when it
// impersonates nobody) is LocalSystem, that is root, on Linux; on Windows it is the
// account the host process runs as.
bool CallerIsAdministrator();

}  // namespace hcy::spooler
