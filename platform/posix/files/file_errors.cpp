#include "platform/posix/files/file_errors.h"

#include <errno.h>

namespace hcy {

namespace {

const DWORD kErrorNotSameDevice = 17;
const DWORD kErrorWriteProtect = 19;
const DWORD kErrorCantResolveFilename = 1921;

struct ErrnoRow {
  int error;
  DWORD code;
  ErrnoRows row;
};

constexpr ErrnoRow kTable[] = {
    {EACCES, ERROR_ACCESS_DENIED, kErrnoAccess},
    {EPERM, ERROR_ACCESS_DENIED, kErrnoAccess},
    {ENOENT, ERROR_FILE_NOT_FOUND, kErrnoMissing},
    {ENOTDIR, ERROR_PATH_NOT_FOUND, kErrnoMissing},
    {ENOSPC, ERROR_DISK_FULL, kErrnoResources},
    {EDQUOT, ERROR_DISK_FULL, kErrnoResources},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, kErrnoResources},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, kErrnoResources},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, kErrnoResources},
    {EISDIR, ERROR_ACCESS_DENIED, kErrnoDetail},
    {EEXIST, ERROR_FILE_EXISTS, kErrnoDetail},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, kErrnoDetail},
    {EFBIG, ERROR_DISK_FULL, kErrnoDetail},
    {EBADF, ERROR_INVALID_HANDLE, kErrnoDetail},
    {EINVAL, ERROR_INVALID_PARAMETER, kErrnoDetail},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, kErrnoDetail},
    {EBUSY, ERROR_BUSY, kErrnoDetail},
    {ETXTBSY, ERROR_BUSY, kErrnoDetail},
    {EROFS, kErrorWriteProtect, kErrnoDetail},
    {EXDEV, kErrorNotSameDevice, kErrnoDetail},
    {ELOOP, kErrorCantResolveFilename, kErrnoDetail},
    {EPIPE, ERROR_BROKEN_PIPE, kErrnoDetail},
    {EAGAIN, ERROR_LOCK_VIOLATION, kErrnoDetail},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED, kErrnoDetail},
};

}  // namespace

DWORD Win32ErrorFromErrno(int error, std::initializer_list<ErrnoOverride> overrides, unsigned rows,
                          DWORD otherwise) {
  if (error == 0) return ERROR_SUCCESS;
  for (const ErrnoOverride& entry : overrides) {
    if (entry.error == error) return entry.code;
  }
  for (const ErrnoRow& entry : kTable) {
    if (entry.error == error) return (rows & entry.row) ? entry.code : otherwise;
  }
  return otherwise;
}

}  // namespace hcy
