#include "platform/posix/files/file_facts.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/posix/files/file_errors.h"

namespace hcy {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01, both UTC.
const int64_t kUnixEpochAsFileTime = 116444736000000000LL;

FILETIME FileTimeOf(const struct statx_timestamp& stamp) {
  int64_t ticks = kUnixEpochAsFileTime + static_cast<int64_t>(stamp.tv_sec) * 10000000LL +
                  static_cast<int64_t>(stamp.tv_nsec / 100);
  if (ticks < 0) ticks = 0;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return time;
}

void FillFacts(const struct statx& info, FileFacts* facts) {
  unsigned type = info.stx_mode & S_IFMT;
  facts->isDirectory = type == S_IFDIR;
  facts->isLink = type == S_IFLNK;
  facts->isCharDevice = type == S_IFCHR;
  facts->isPipe = type == S_IFIFO || type == S_IFSOCK;
  DWORD attributes = 0;
  if (facts->isDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (facts->isLink) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!facts->isLink && IsReadOnlyMode(info.stx_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  facts->attributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  // The host keeps no birth time on some file systems; the change time stands in.
  facts->creationTime = FileTimeOf((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime);
  facts->lastAccessTime = FileTimeOf(info.stx_atime);
  facts->lastWriteTime = FileTimeOf(info.stx_mtime);
  facts->size = facts->isDirectory || facts->isLink ? 0 : info.stx_size;
  uint64_t device = (static_cast<uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  facts->volumeSerial = static_cast<DWORD>((device >> 32) * 0x9E3779B1u ^ (device & 0xFFFFFFFFu));
  facts->identity.device = device;
  facts->identity.inode = info.stx_ino;
  facts->links = info.stx_nlink;
}

const unsigned kStatxWanted = STATX_BASIC_STATS | STATX_BTIME;

}  // namespace

bool IsReadOnlyMode(unsigned mode) { return (mode & S_IFMT) != S_IFDIR && (mode & S_IWUSR) == 0; }

DWORD FileFactsOfDescriptor(int fd, FileFacts* facts) {
  struct statx info;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kStatxWanted, &info) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  FillFacts(info, facts);
  return ERROR_SUCCESS;
}

DWORD FileFactsOfPath(const std::string& hostPath, bool followLink, FileFacts* facts) {
  struct statx info;
  int flags = followLink ? 0 : AT_SYMLINK_NOFOLLOW;
  if (statx(AT_FDCWD, hostPath.c_str(), flags, kStatxWanted, &info) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  FillFacts(info, facts);
  if (facts->isLink) {
    struct stat target;
    if (stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      facts->attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  }
  return ERROR_SUCCESS;
}

DWORD MissingFileError(const std::string& hostPath) {
  size_t slash = hostPath.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : hostPath.substr(0, slash);
  struct stat info;
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace hcy
