// The mapping from host errno values to Win32 error codes, for every call of the platform
// layer and of the spooler host. One table; a call that reports some values its own way
// names them at the call: the rows it takes from the table, its overrides, and what any
// other value gives.
#pragma once

#include <initializer_list>

#include "platform/platform.h"

namespace hcy {

// The rows of the table, by what they tell. A call reports the rows it names in `rows`
// and gives `otherwise` for every other value.
enum ErrnoRows : unsigned {
  kErrnoAccess = 1u << 0,     // EACCES, EPERM: ERROR_ACCESS_DENIED
  kErrnoMissing = 1u << 1,    // ENOENT: ERROR_FILE_NOT_FOUND; ENOTDIR: ERROR_PATH_NOT_FOUND
  kErrnoResources = 1u << 2,  // ENOSPC, EDQUOT: ERROR_DISK_FULL; ENOMEM; EMFILE, ENFILE
  kErrnoDetail = 1u << 3,     // every other row: EISDIR, EEXIST, EROFS, ELOOP, EBADF, ...
  kErrnoAllRows = kErrnoAccess | kErrnoMissing | kErrnoResources | kErrnoDetail,
};

// One value that a call reports otherwise than the table.
struct ErrnoOverride {
  int error;
  DWORD code;
};

// The Win32 code for `error` (an errno value; 0 is ERROR_SUCCESS): the first override
// that names it, else its row when that row is among `rows`, else `otherwise`. With the
// defaults it is the code a file or folder call reports: ENOENT is ERROR_FILE_NOT_FOUND,
// so a call that knows a folder is missing overrides it with ERROR_PATH_NOT_FOUND.
DWORD Win32ErrorFromErrno(int error, std::initializer_list<ErrnoOverride> overrides = {},
                          unsigned rows = kErrnoAllRows, DWORD otherwise = ERROR_GEN_FAILURE);

}  // namespace hcy
