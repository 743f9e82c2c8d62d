#include "platform/posix/core/named_object_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

// Each retry follows a real change of the file under the name (a last close or a removal of
// an unheld file by another process); the bound only keeps a pathological race finite.
constexpr int kMaxAttempts = 1000;

enum class Step { Done, Retry };

std::atomic<unsigned> g_tempCounter{0};

// Whether `fd` is still the file that `path` names: a handle's file may have been removed
// (and the name taken by a new object) between its open and its lock.
bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Joins an existing file of the name. Retry when the file went away meanwhile or was found
// unheld and removed.
Step AttachExisting(int fd, const std::string& path, const NamedObjectKind& kind, void* context, NamedObjectFile* file,
                    DWORD* error) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = ERROR_INVALID_HANDLE;
    return Step::Done;
  }
  if (kind.ownerOnly && info.st_uid != geteuid()) {
    close(fd);
    *error = ERROR_ACCESS_DENIED;
    return Step::Done;
  }
  // A free exclusive lock means no handle holds the file: its last holder ended without
  // closing. It names no object any more and goes, as it would have at that last close.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (StillNamed(fd, path)) unlink(path.c_str());
    close(fd);
    return Step::Retry;
  }
  // The failed probe left no lock behind. The shared lock waits only while a last closer
  // holds the exclusive one to remove the file; the check afterwards sees that removal.
  int result = FlockRetrying(fd, LOCK_SH);
  if (result != 0 || !StillNamed(fd, path)) {
    close(fd);
    if (result == 0) return Step::Retry;
    *error = Win32ErrorFromErrno(result);
    return Step::Done;
  }
  *error = kind.attach(fd, info, context);
  if (*error != ERROR_SUCCESS) {
    close(fd);
    return Step::Done;
  }
  file->fd = fd;
  file->path = path;
  file->created = false;
  return Step::Done;
}

// A file without a name yet in `folder`: an O_TMPFILE file, or on file systems without
// those a hidden temporary name.
int OpenUnnamed(const std::string& folder, const char* prefix, std::string* tempPath) {
  tempPath->clear();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  char suffix[64];
  snprintf(suffix, sizeof suffix, "/%s%d-%u", prefix, int(getpid()), g_tempCounter.fetch_add(1));
  *tempPath = folder + suffix;
  return open(tempPath->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// Gives a complete file its name. 0 or errno (EEXIST: the name was taken meanwhile).
int Publish(int fd, const std::string& tempPath, const std::string& path) {
  int result;
  if (tempPath.empty()) {
    char fdPath[64];
    snprintf(fdPath, sizeof fdPath, "/proc/self/fd/%d", fd);
    result = linkat(AT_FDCWD, fdPath, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
  } else {
    result = link(tempPath.c_str(), path.c_str());
  }
  int error = result == 0 ? 0 : errno;
  if (!tempPath.empty()) unlink(tempPath.c_str());
  return error;
}

// Makes a new object under the name. Retry when another creator named its file first.
Step CreateNew(const std::string& folder, const std::string& path, const NamedObjectKind& kind, void* context,
               NamedObjectFile* file, DWORD* error) {
  std::string tempPath;
  int fd = OpenUnnamed(folder, kind.newFilePrefix, &tempPath);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno, {{ENOENT, ERROR_PATH_NOT_FOUND}});
    return Step::Done;
  }
  // The mode is exactly 0600, whatever the umask.
  *error = fchmod(fd, 0600) == 0 ? kind.fill(fd, context) : Win32ErrorFromErrno(errno);
  if (*error != ERROR_SUCCESS) {
    if (!tempPath.empty()) unlink(tempPath.c_str());
    close(fd);
    return Step::Done;
  }
  // Held before anyone can reach it by name.
  flock(fd, LOCK_SH | LOCK_NB);
  int result = Publish(fd, tempPath, path);
  if (result != 0) {
    if (kind.discard) kind.discard(context);
    close(fd);
    if (result == EEXIST) return Step::Retry;
    *error = Win32ErrorFromErrno(result);
    return Step::Done;
  }
  file->fd = fd;
  file->path = path;
  file->created = true;
  return Step::Done;
}

}  // namespace

DWORD NamedObjectFileOpen(const std::string& folder, const std::string& fileName, bool create,
                          const NamedObjectKind& kind, void* context, NamedObjectFile* file) {
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  std::string path = folder + "/" + fileName;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    Step step;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    int openError = fd >= 0 ? 0 : errno;
    if (fd >= 0) {
      step = AttachExisting(fd, path, kind, context, file, &error);
    } else if (openError == ENOENT && create) {
      step = CreateNew(folder, path, kind, context, file, &error);
    } else if (openError == ENOENT) {
      return ERROR_FILE_NOT_FOUND;
    } else {
      // A symbolic link under the name is no object.
      return openError == ELOOP ? DWORD(ERROR_INVALID_HANDLE) : Win32ErrorFromErrno(openError);
    }
    if (step == Step::Done) return error;
  }
  return ERROR_BUSY;
}

void NamedObjectFileRelease(NamedObjectFile* file) {
  if (file->fd < 0) return;
  // The exclusive lock is free only when no other handle, in any process, holds the file.
  if (!file->path.empty() && flock(file->fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(file->fd, file->path)) {
    unlink(file->path.c_str());
  }
  close(file->fd);
  file->fd = -1;
}

}  // namespace hcy
