#include "platform/posix/files/share_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/core/machine_root.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

// Byte offsets in a lock file. Right i (read, write, delete) has kHolds + i and kDenies + i.
const off_t kHolds = 0;
const off_t kDenies = 3;
const off_t kRecordBytes = 6;
const DWORD kRights[3] = {FILE_SHARE_READ, FILE_SHARE_WRITE, FILE_SHARE_DELETE};

// Bounded so that a lock file that keeps vanishing under us cannot stall an open forever.
const int kOpenAttempts = 64;

std::string ShareFolder() {
  std::string root = MachineRoot();
  return root.empty() ? root : root + "/objects/share";
}

// The folder is shared by every account of the machine, like objects/ itself; the sticky
// bit keeps one account from removing another's lock files while they are in use.
bool MakeShareFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 01777) == 0) {
    chmod(folder.c_str(), 01777);
    return true;
  }
  return errno == EEXIST;
}

std::string LockPathOf(const std::string& folder, const FileIdentity& file) {
  char name[48];
  snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(file.device),
           static_cast<unsigned long long>(file.inode));
  return folder + name;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the lock file of `file` and takes its exclusive flock. On success the descriptor
// is the file the path names now: a lock file that a releasing open removed while we
// waited is left and the path opened again.
DWORD OpenLockFile(const FileIdentity& file, int* fd, std::string* path) {
  std::string folder = ShareFolder();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  *path = LockPathOf(folder, file);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int lockFd = open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lockFd < 0) {
      if (errno == ENOENT && MakeShareFolder(folder)) continue;
      return Win32ErrorFromErrno(errno);
    }
    // Every account's opens meet in this file, whatever the umask of its creator.
    struct stat opened;
    if (fstat(lockFd, &opened) == 0 && opened.st_uid == geteuid() && (opened.st_mode & 0777) != 0666) {
      fchmod(lockFd, 0666);
    }
    if (FlockRetrying(lockFd, LOCK_EX) != 0) {
      DWORD error = Win32ErrorFromErrno(errno);
      close(lockFd);
      return error;
    }
    struct stat named;
    if (fstat(lockFd, &opened) == 0 && stat(path->c_str(), &named) == 0 && SameFile(opened, named)) {
      *fd = lockFd;
      return ERROR_SUCCESS;
    }
    close(lockFd);
  }
  return ERROR_SHARING_VIOLATION;
}

// Whether an open other than the one behind `fd` holds a lock on `length` bytes at `start`.
bool HeldByOthers(int fd, off_t start, off_t length) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // unknown: assume the worst
  return probe.l_type != F_UNLCK;
}

bool Conflicts(int fd, DWORD used, DWORD shareMode) {
  for (off_t i = 0; i < 3; ++i) {
    DWORD right = kRights[i];
    if ((used & right) && HeldByOthers(fd, kDenies + i, 1)) return true;
    if (!(shareMode & right) && HeldByOthers(fd, kHolds + i, 1)) return true;
  }
  return false;
}

DWORD LockByte(int fd, off_t byte) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Ends the use of a lock file whose flock the caller holds: removes the file when no open
// is recorded in it any more, then closes it (which drops the flock and any locks of ours).
void CloseLockFile(int fd, const std::string& path) {
  struct flock unlock = {};
  unlock.l_type = F_UNLCK;
  unlock.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &unlock);
  if (!HeldByOthers(fd, 0, kRecordBytes)) {
    struct stat opened, named;
    if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && SameFile(opened, named)) {
      unlink(path.c_str());  // may fail in the sticky folder for another's file: harmless
    }
  }
  close(fd);
}

}  // namespace

DWORD ShareRightsUsed(DWORD access) {
  DWORD used = 0;
  if (access & (FILE_READ_DATA | FILE_EXECUTE)) used |= FILE_SHARE_READ;
  if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) used |= FILE_SHARE_WRITE;
  if (access & DELETE) used |= FILE_SHARE_DELETE;
  return used;
}

DWORD ShareAcquire(const FileIdentity& file, DWORD used, DWORD shareMode, ShareRecord* record) {
  record->lockFd = -1;
  record->lockPath.clear();
  if (used == 0) return ERROR_SUCCESS;
  int fd = -1;
  std::string path;
  DWORD error = OpenLockFile(file, &fd, &path);
  if (error != ERROR_SUCCESS) return error;
  if (Conflicts(fd, used, shareMode)) {
    CloseLockFile(fd, path);
    return ERROR_SHARING_VIOLATION;
  }
  for (off_t i = 0; i < 3 && error == ERROR_SUCCESS; ++i) {
    if (used & kRights[i]) error = LockByte(fd, kHolds + i);
    if (error == ERROR_SUCCESS && !(shareMode & kRights[i])) error = LockByte(fd, kDenies + i);
  }
  if (error != ERROR_SUCCESS) {
    CloseLockFile(fd, path);
    return error;
  }
  FlockRetrying(fd, LOCK_UN);
  record->lockFd = fd;
  record->lockPath = std::move(path);
  return ERROR_SUCCESS;
}

void ShareRelease(ShareRecord* record) {
  if (record->lockFd < 0) return;
  FlockRetrying(record->lockFd, LOCK_EX);
  CloseLockFile(record->lockFd, record->lockPath);
  record->lockFd = -1;
  record->lockPath.clear();
}

DWORD ShareCheckedAction(const FileIdentity& file, DWORD used, DWORD shareMode,
                         const std::function<DWORD()>& action) {
  int fd = -1;
  std::string path;
  DWORD error = OpenLockFile(file, &fd, &path);
  if (error != ERROR_SUCCESS) return error;
  DWORD result = Conflicts(fd, used, shareMode) ? static_cast<DWORD>(ERROR_SHARING_VIOLATION) : action();
  CloseLockFile(fd, path);
  return result;
}

}  // namespace hcy
