/*
 * The POSIX way to open a host file for reading and to get a user's token, both answering with
 * Win32 codes.
 */
#include <errno.h>
#include <fcntl.h>

#include "platform/platform_cxx.h"
#include "platform/platform_ext.h"
#include "platform/platform_test.h"
#include "spooler/job_submit_files.h"

namespace hcy::spooler {

DWORD OpenHostFileToRead(const char* hostFile, HostFile* file) {
  *file = OpenRetrying(hostFile, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // Descriptor 0 is valid, so only a negative value is a failure.
  if (*file >= 0) return ERROR_SUCCESS;
  // Anything beyond access and a missing file is a read fault.
  return Win32ErrorFromErrno(errno, {{ENOTDIR, ERROR_FILE_NOT_FOUND}, {EISDIR, ERROR_DIRECTORY}},
                             kErrnoAccess | kErrnoMissing, ERROR_READ_FAULT);
}

DWORD OpenTokenForUser(const hcy::WideString& user, HANDLE* token) {
  // The last error is read only on failure, since success may leave a stale code there.
  return PlatformTokenForUser(Narrow(user).c_str(), token) ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError();
}

}  // namespace hcy::spooler
