// Owner-only access to a file or folder: its mode loses every bit for group and others.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform_ext.h"
#include "platform/posix/core/path.h"
#include "platform/posix/files/file_errors.h"

extern "C" BOOL WINAPI PlatformRestrictToOwner(LPCWSTR path) {
  std::string hostPath;
  DWORD error = hcy::MapWindowsPath(path, &hostPath);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // The object is changed through a descriptor opened without following a final link, so
  // a link planted under the name cannot redirect the change to another object.
  int fd = open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(hcy::Win32ErrorFromErrno(errno));
    return FALSE;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    error = hcy::Win32ErrorFromErrno(errno);
    close(fd);
    SetLastError(error);
    return FALSE;
  }
  if (S_ISLNK(status.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  mode_t mode = S_ISDIR(status.st_mode) ? 0700 : 0600;
  // fchmod does not take an O_PATH descriptor; its /proc name reaches the same object.
  std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  int result = chmod(byDescriptor.c_str(), mode);
  int savedErrno = errno;
  close(fd);
  if (result != 0) {
    SetLastError(hcy::Win32ErrorFromErrno(savedErrno));
    return FALSE;
  }
  return TRUE;
}
