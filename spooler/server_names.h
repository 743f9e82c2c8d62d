// Which server a client call names. This spooler answers for this machine only.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

// Whether `server` names this machine: null, empty, or "\\" followed by this machine's
// name (its host name on Linux, its computer name on Windows) or "localhost" (compared without regard to case). Callers
// refuse any other name with ERROR_INVALID_NAME.
bool IsThisServer(LPCWSTR server);

// The same for the `chars` characters at `server` (the part of an object name before its
// comma).
bool IsThisServer(LPCWSTR server, size_t chars);

}  // namespace hcy::spooler
