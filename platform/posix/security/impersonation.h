// Impersonation: which user the calling thread acts for. The state is the thread's own, as
// on Windows. When the process runs as root, impersonating also switches the thread's
// file-system uid and gid and its supplementary groups (each of them per thread in the
// kernel), so the files the thread creates and opens are checked as the user's.
#pragma once

#include <stdint.h>

#include <vector>

#include "platform/posix/security/token.h"

namespace hcy {

// Whether this process may switch identities: only root can.
bool ProcessCanSwitchIdentity();

// The supplementary groups of the process itself: the thread's own ones from before it
// started impersonating, else its current ones.
std::vector<uint32_t> ProcessSupplementaryGroups();

}  // namespace hcy
