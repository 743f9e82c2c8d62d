#include "platform/posix/memory/section_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"

namespace hcy {
namespace {

constexpr uint32_t kSectionMagic = 0x4345'5348;  // "HSEC"
constexpr uint32_t kSectionVersion = 1;

// The start of a section's file. A mutex's file begins with another magic, so neither kind
// is ever taken for the other.
struct SectionHeader {
  uint32_t magic;
  uint32_t version;
  uint64_t size;
  uint32_t protection;
  uint32_t nameLength;          // UTF-16 units of the object name
  char16_t name[MAX_PATH + 1];  // the object name, for telling a hash collision apart
};
static_assert(sizeof(SectionHeader) <= kSectionDataOffset, "the header fits before the section's bytes");

// Each retry follows a real change of the file under the name (a last close or a removal of
// an unheld file by another process); the bound only keeps a pathological race finite.
constexpr int kMaxAttempts = 1000;

enum class Step { Done, Retry };

std::atomic<unsigned> g_tempCounter{0};

// Whether `fd` is still the file that `path` names: a handle's file may have been removed
// (and the name taken by a new section) between its open and its lock.
bool StillNamed(int fd, const std::string& path) {
  struct stat held, named;
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The section's file size for `size` bytes, or false when that is more than a file can hold.
bool FileSizeFor(uint64_t size, off_t* fileSize) {
  if (size > uint64_t(INT64_MAX) - kSectionDataOffset) return false;
  *fileSize = off_t(kSectionDataOffset + size);
  return true;
}

// Sizes a new file: its bytes read as zero until written.
DWORD SizeNewFile(int fd, uint64_t size) {
  off_t fileSize = 0;
  if (!FileSizeFor(size, &fileSize)) return ERROR_NOT_ENOUGH_MEMORY;
  if (ftruncate(fd, fileSize) == 0) return ERROR_SUCCESS;
  return Win32ErrorFromErrno(errno, {{EFBIG, ERROR_NOT_ENOUGH_MEMORY}, {EINVAL, ERROR_NOT_ENOUGH_MEMORY}});
}

// Reads the header of the file open on `fd` into `hold` when it is a section of `name`.
DWORD ReadHeader(int fd, const struct stat& info, const MutexName& name, SectionFileHold* hold) {
  SectionHeader header;
  ssize_t got = RetryInterrupted([&] { return pread(fd, &header, sizeof header, 0); });
  if (got < 0) return Win32ErrorFromErrno(errno);
  off_t fileSize = 0;
  bool section = size_t(got) == sizeof header && header.magic == kSectionMagic && header.version == kSectionVersion &&
                 header.nameLength == name.object.size() &&
                 memcmp(header.name, name.object.data(), name.object.size() * sizeof(char16_t)) == 0 &&
                 FileSizeFor(header.size, &fileSize) && info.st_size >= fileSize &&
                 (header.protection == PAGE_READONLY || header.protection == PAGE_READWRITE);
  if (!section) return ERROR_INVALID_HANDLE;
  hold->size = header.size;
  hold->protection = header.protection;
  return ERROR_SUCCESS;
}

// Joins an existing file of the name. Retry when the file went away meanwhile or was found
// unheld and removed.
Step AttachExisting(int fd, const std::string& path, const MutexName& name, SectionFileHold* hold, DWORD* error) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    *error = ERROR_INVALID_HANDLE;
    return Step::Done;
  }
  // Its owner could change the memory under every other user of the section: only the
  // account's own sections are joined (root's too, though root could open any file).
  if (info.st_uid != geteuid()) {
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
  *error = ReadHeader(fd, info, name, hold);
  if (*error != ERROR_SUCCESS) {
    close(fd);
    return Step::Done;
  }
  hold->fd = fd;
  hold->path = path;
  hold->created = false;
  return Step::Done;
}

// A file without a name yet in `folder`: an O_TMPFILE file, or on file systems without
// those a hidden temporary name (never an object's file name, which cannot begin with '.').
int OpenUnnamed(const std::string& folder, std::string* tempPath) {
  tempPath->clear();
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  char suffix[64];
  snprintf(suffix, sizeof suffix, "/.section-%d-%u", int(getpid()), g_tempCounter.fetch_add(1));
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

// Sizes the new file open on `fd` and writes its header.
DWORD FillNewFile(int fd, const MutexName& name, uint64_t size, DWORD protection) {
  // The mode is exactly 0600, whatever the umask.
  if (fchmod(fd, 0600) != 0) return Win32ErrorFromErrno(errno);
  DWORD error = SizeNewFile(fd, size);
  if (error != ERROR_SUCCESS) return error;
  SectionHeader header;
  memset(&header, 0, sizeof header);
  header.magic = kSectionMagic;
  header.version = kSectionVersion;
  header.size = size;
  header.protection = protection;
  header.nameLength = uint32_t(name.object.size());
  memcpy(header.name, name.object.data(), name.object.size() * sizeof(char16_t));
  ssize_t put = RetryInterrupted([&] { return pwrite(fd, &header, sizeof header, 0); });
  if (put < 0) return Win32ErrorFromErrno(errno);
  return size_t(put) == sizeof header ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_DISK_FULL);
}

// Makes a new section under the name. Retry when another creator named its file first.
Step CreateNew(const std::string& folder, const std::string& path, const MutexName& name, uint64_t size,
               DWORD protection, SectionFileHold* hold, DWORD* error) {
  std::string tempPath;
  int fd = OpenUnnamed(folder, &tempPath);
  if (fd < 0) {
    *error = Win32ErrorFromErrno(errno, {{ENOENT, ERROR_PATH_NOT_FOUND}});
    return Step::Done;
  }
  *error = FillNewFile(fd, name, size, protection);
  if (*error != ERROR_SUCCESS) {
    if (!tempPath.empty()) unlink(tempPath.c_str());
    close(fd);
    return Step::Done;
  }
  // Held before anyone can reach it by name.
  flock(fd, LOCK_SH | LOCK_NB);
  int result = Publish(fd, tempPath, path);
  if (result != 0) {
    close(fd);
    if (result == EEXIST) return Step::Retry;
    *error = Win32ErrorFromErrno(result);
    return Step::Done;
  }
  hold->fd = fd;
  hold->path = path;
  hold->size = size;
  hold->protection = protection;
  hold->created = true;
  return Step::Done;
}

}  // namespace

DWORD SectionFileOpen(const MutexName& name, bool create, uint64_t size, DWORD protection, SectionFileHold* hold) {
  std::string folder = MutexFolder();
  if (folder.empty()) return ERROR_PATH_NOT_FOUND;
  std::string path = folder + "/" + name.fileName;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    DWORD error = ERROR_SUCCESS;
    Step step;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    int openError = fd >= 0 ? 0 : errno;
    if (fd >= 0) {
      step = AttachExisting(fd, path, name, hold, &error);
    } else if (openError == ENOENT && create) {
      step = CreateNew(folder, path, name, size, protection, hold, &error);
    } else if (openError == ENOENT) {
      return ERROR_FILE_NOT_FOUND;
    } else {
      // A symbolic link under the name is no section.
      return openError == ELOOP ? DWORD(ERROR_INVALID_HANDLE) : Win32ErrorFromErrno(openError);
    }
    if (step == Step::Done) return error;
  }
  return ERROR_BUSY;
}

DWORD SectionFileUnnamed(uint64_t size, DWORD protection, SectionFileHold* hold) {
  int fd = memfd_create("section", MFD_CLOEXEC);
  if (fd < 0) return Win32ErrorFromErrno(errno);
  DWORD error = SizeNewFile(fd, size);
  if (error != ERROR_SUCCESS) {
    close(fd);
    return error;
  }
  hold->fd = fd;
  hold->path.clear();
  hold->size = size;
  hold->protection = protection;
  hold->created = true;
  return ERROR_SUCCESS;
}

void SectionFileRelease(SectionFileHold* hold) {
  if (hold->fd < 0) return;
  // The exclusive lock is free only when no other handle, in any process, holds the file.
  if (!hold->path.empty() && flock(hold->fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(hold->fd, hold->path)) {
    unlink(hold->path.c_str());
  }
  close(hold->fd);
  hold->fd = -1;
}

}  // namespace hcy
