// Job ids: unique across every spooler process of a machine root and rising across runs.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

// Takes the next job id from the registry value "NextJobId" under the Print key (1 when
// it is missing) and writes the one after it. Id 0 is never handed out. Returns a Win32
// error code.
LONG TakeJobId(DWORD* id);

}  // namespace hcy::spooler
