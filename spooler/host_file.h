// The host's own files (spool files, job records, port and id locks) as the storage code
// holds them open: a descriptor on Linux, a handle on Windows.
#pragma once

#include "platform/platform.h"

namespace hcy::spooler {

#if defined(_WIN32)
using HostFile = HANDLE;
inline const HostFile kNoHostFile = INVALID_HANDLE_VALUE;
#else
using HostFile = int;
constexpr HostFile kNoHostFile = -1;
#endif

// Closes `*file` (which lets go of every lock it holds) and sets it to kNoHostFile;
// nothing happens for kNoHostFile.
void CloseHostFile(HostFile* file);

}  // namespace hcy::spooler
