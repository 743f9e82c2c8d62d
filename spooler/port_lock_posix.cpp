#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform_ext.h"
#include "platform/posix/core/object_name.h"
#include "platform/posix/core/path.h"
#include "platform/posix/text/ignore_case.h"
#include "spooler/own_folder.h"
#include "spooler/port_lock.h"
#include "spooler/port_lock_file.h"

namespace hcy::spooler {
namespace {

constexpr char16_t kLockFolder[] = u"C:\\Windows\\System32\\spool\\PORTS";
// The folders above it that may still be missing, from the top down.
constexpr const char16_t* kLockFolderParents[] = {u"C:\\Windows", u"C:\\Windows\\System32",
                                                  u"C:\\Windows\\System32\\spool"};
constexpr char kLockSuffix[] = ".lock";
// The two one-byte ranges of a lock file: the turnstile and the port itself.
constexpr off_t kTurnstileByte = 0;
constexpr off_t kPortByte = 1;

// Opens the lock folder, never through a link, made when missing and private to this
// account: a descriptor, or -1 with errno set (EACCES for a folder another account owns).
int OpenLockFolder() {
  for (const char16_t* parent : kLockFolderParents) {
    if (!CreateDirectoryW(parent, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = ENOENT;
      return -1;
    }
  }
  return OpenOwnFolder(kLockFolder, 0700);
}

}  // namespace

DWORD OpenPortLockFile(const std::u16string& port, HostFile* fd) {
  *fd = -1;
  int folder = OpenLockFolder();
  // A link or a file in the folder's place (ELOOP, ENOTDIR) is not the spooler's folder.
  if (folder < 0) return Win32ErrorFromErrno(errno, {{ELOOP, ERROR_ACCESS_DENIED}, {ENOTDIR, ERROR_ACCESS_DENIED}});
  int file = openat(folder, PortLockFileName(port).c_str(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  int error = file < 0 ? errno : 0;
  close(folder);
  if (file < 0) return Win32ErrorFromErrno(error, {{ELOOP, ERROR_ACCESS_DENIED}});
  struct stat info;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
    close(file);
    return ERROR_ACCESS_DENIED;
  }
  *fd = file;
  return ERROR_SUCCESS;
}

namespace {

// Sets or clears one byte's lock; 0 or errno (EAGAIN when another holds it and `wait` is
// false).
int SetByteLock(int fd, short type, off_t byte, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int TakePortErrno(int fd, bool wait) {
  if (int error = SetByteLock(fd, F_WRLCK, kTurnstileByte, wait)) return error;
  int error = SetByteLock(fd, F_WRLCK, kPortByte, wait);
  SetByteLock(fd, F_UNLCK, kTurnstileByte, false);
  return error;
}

}  // namespace

DWORD TakePort(HostFile fd, bool wait) {
  int error = TakePortErrno(fd, wait);
  if (error == EAGAIN || error == EACCES) return ERROR_LOCK_VIOLATION;
  return error == 0 ? static_cast<DWORD>(ERROR_SUCCESS) : Win32ErrorFromErrno(error);
}

std::string PortLockFileName(const std::u16string& port) {
  std::u16string folded = port;
  for (char16_t& unit : folded) unit = hcy::FoldedUnit(unit);
  return hcy::ObjectFileName(folded) + kLockSuffix;
}

}  // namespace hcy::spooler
