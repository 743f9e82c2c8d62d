// The one mapping from host errno values to the Win32 error codes that file calls report.
#pragma once

#include "platform/platform.h"

namespace hcy {

// The Win32 code for `error` (an errno value) as a file or folder call reports it.
// ENOENT is ERROR_FILE_NOT_FOUND here; callers that know a folder is missing report
// ERROR_PATH_NOT_FOUND themselves.
DWORD Win32ErrorFromErrno(int error);

}  // namespace hcy
