#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform_ext.h"
#include "platform/posix/core/path.h"
#include "spooler/own_folder.h"
#include "spooler/spool_files.h"

namespace hcy::spooler {
namespace {

constexpr char16_t kSpoolFolder[] = u"C:\\Windows\\System32\\spool\\PRINTERS";
constexpr char16_t kRecordFolder[] = u"C:\\Windows\\System32\\spool\\JOBS";
constexpr char kSpoolSuffix[] = ".SPL";
constexpr char kRecordSuffix[] = ".SHD";
constexpr size_t kCopyChunkBytes = 1 << 16;

// Creates every missing folder above `path`, from the drive down.
DWORD CreateParentFolders(const std::u16string& path) {
  size_t last = path.rfind(u'\\');
  for (size_t at = path.find(u'\\', 3); at != std::u16string::npos && at < last; at = path.find(u'\\', at + 1)) {
    std::u16string folder = path.substr(0, at);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return GetLastError();
    }
  }
  return ERROR_SUCCESS;
}

void CloseKeepingErrno(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// Opens the spool folder, never through a link: a descriptor, or -1 with errno set.
// With `create` a missing folder is made, and the folder is made private to this account:
// one owned by another account is refused (EACCES) rather than used.
int OpenSpoolFolder(bool create) {
  if (create) return OpenOwnFolder(kSpoolFolder, 0700);
  std::string host;
  if (hcy::MapWindowsPath(kSpoolFolder, &host) != ERROR_SUCCESS) {
    errno = ENOENT;
    return -1;
  }
  return open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the records' folder to write it, as the spool folder's account (call with the
// spool folder open): made when missing, mode 0755; one owned by another account is
// refused (EACCES).
int OpenRecordFolderToWrite() { return OpenOwnFolder(kRecordFolder, 0755); }

// Opens the records' folder to read it, never through a link, only when it is owned by the
// spool folder's account and nobody else may write it: a descriptor, or -1 with errno set.
// `*owner` receives that account.
int OpenRecordFolderToRead(uid_t* owner) {
  std::string host;
  std::string spoolHost;
  if (hcy::MapWindowsPath(kRecordFolder, &host) != ERROR_SUCCESS ||
      hcy::MapWindowsPath(kSpoolFolder, &spoolHost) != ERROR_SUCCESS) {
    errno = ENOENT;
    return -1;
  }
  int folder = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat info;
  struct stat spool;
  if (fstat(folder, &info) != 0 || lstat(spoolHost.c_str(), &spool) != 0) {
    CloseKeepingErrno(folder);
    return -1;
  }
  if (!S_ISDIR(spool.st_mode) || info.st_uid != spool.st_uid || (info.st_mode & 022) != 0) {
    close(folder);
    errno = EACCES;
    return -1;
  }
  if (owner) *owner = info.st_uid;
  return folder;
}

// Takes the lock of a record open for writing at `file`, without waiting.
int TakeRecordLock(int file) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(file, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

DWORD WriteBytes(int file, const BYTE* data, size_t size) {
  return Win32ErrorFromErrno(WriteAll(file, data, size), {{kWroteNothing, ERROR_WRITE_FAULT}});
}

// Copies `source` into `file` in chunks, so that memory stays flat in its size.
DWORD CopyFrom(int source, int file, ULONGLONG* bytes) {
  std::vector<BYTE> chunk(kCopyChunkBytes);
  for (;;) {
    ssize_t got = ReadRetrying(source, chunk.data(), chunk.size());
    if (got < 0) return Win32ErrorFromErrno(errno, {{EISDIR, ERROR_DIRECTORY}}, 0, ERROR_READ_FAULT);
    if (got == 0) return ERROR_SUCCESS;
    DWORD result = WriteBytes(file, chunk.data(), static_cast<size_t>(got));
    if (result != ERROR_SUCCESS) return result;
    *bytes += static_cast<ULONGLONG>(got);
  }
}

// Creates `name` in `folder` as a new private file and takes its lock, under the folder's
// shared lock. A descriptor, or -1 with errno set.
int CreateLockedFile(int folder, const std::string& name, int access = O_WRONLY) {
  if (int error = FlockRetrying(folder, LOCK_SH)) {
    errno = error;
    return -1;
  }
  int file = openat(folder, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (file >= 0) {
    if (int error = FlockRetrying(file, LOCK_EX)) {
      unlinkat(folder, name.c_str(), 0);
      close(file);
      file = -1;
      errno = error;
    }
  }
  int saved = errno;
  FlockRetrying(folder, LOCK_UN);
  errno = saved;
  return file;
}

std::string FileNameOf(const std::u16string& path) {
  size_t slash = path.rfind(u'\\');
  std::string name;
  for (size_t i = slash == std::u16string::npos ? 0 : slash + 1; i < path.size(); ++i) {
    name += static_cast<char>(path[i]);
  }
  return name;
}

bool HasSuffix(const char* name, const char* suffix) {
  size_t length = strlen(name);
  size_t suffixLength = strlen(suffix);
  return length > suffixLength && strcmp(name + length - suffixLength, suffix) == 0;
}

bool IsSpoolFileName(const char* name) { return HasSuffix(name, kSpoolSuffix) || HasSuffix(name, kRecordSuffix); }

// Creates the spool folder's parents and opens it for a new file.
int PrepareSpoolFolder(DWORD* error) {
  *error = CreateParentFolders(kSpoolFolder + std::u16string(u"\\"));
  if (*error != ERROR_SUCCESS) return -1;
  int folder = OpenSpoolFolder(true);
  if (folder < 0) *error = Win32ErrorFromErrno(errno);
  return folder;
}

// Whether some process holds the spool file open at `file` locked.
bool SpoolFileLockHeld(int file) { return flock(file, LOCK_EX | LOCK_NB) != 0; }

// Removes `name` from `folder` when it is a link, or a file whose lock `held` finds free.
void RemoveIfStale(int folder, const char* name, bool (*held)(int file)) {
  int file = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    if (errno == ELOOP) unlinkat(folder, name, 0);
    return;
  }
  struct stat info;
  if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && !held(file)) unlinkat(folder, name, 0);
  close(file);
}

}  // namespace

std::u16string SpoolStorageFolder(const char16_t* leaf) {
  return std::u16string(u"C:\\Windows\\System32\\spool\\") + leaf;
}

DWORD WriteSpoolFile(const std::u16string& path, int source, const BYTE* data, DWORD dataBytes, ULONGLONG* bytes,
                     int* lock) {
  *bytes = 0;
  *lock = -1;
  DWORD result = ERROR_SUCCESS;
  int folder = PrepareSpoolFolder(&result);
  if (folder < 0) return result;
  std::string name = FileNameOf(path);
  int file = CreateLockedFile(folder, name);
  if (file < 0) {
    result = Win32ErrorFromErrno(errno);
    close(folder);
    return result;
  }
  if (source >= 0) {
    result = CopyFrom(source, file, bytes);
  } else {
    result = WriteBytes(file, data, dataBytes);
    if (result == ERROR_SUCCESS) *bytes = dataBytes;
  }
  if (result != ERROR_SUCCESS) {
    unlinkat(folder, name.c_str(), 0);
    close(file);
    *bytes = 0;
  } else {
    *lock = file;
  }
  close(folder);
  return result;
}

DWORD CreateSpoolFile(const std::u16string& path, int* file) {
  DWORD result = ERROR_SUCCESS;
  *file = -1;
  int folder = PrepareSpoolFolder(&result);
  if (folder < 0) return result;
  *file = CreateLockedFile(folder, FileNameOf(path), O_RDWR);
  if (*file < 0) result = Win32ErrorFromErrno(errno);
  close(folder);
  return result;
}

DWORD AppendSpoolFile(int file, const void* data, size_t size) {
  return WriteBytes(file, static_cast<const BYTE*>(data), size);
}

DWORD AppendSpoolFileFrom(int file, int source, ULONGLONG* bytes) { return CopyFrom(source, file, bytes); }

int CreateRecordFile(const std::string& name, DWORD* error) {
  int spoolFolder = PrepareSpoolFolder(error);
  if (spoolFolder < 0) return -1;
  int folder = OpenRecordFolderToWrite();
  if (folder < 0) {
    *error = Win32ErrorFromErrno(errno);
    close(spoolFolder);
    return -1;
  }
  int file = -1;
  int failure = FlockRetrying(spoolFolder, LOCK_SH);
  if (failure == 0) {
    // Private until it holds its lock: no other account may take a lock on it first.
    file = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    failure = file < 0 ? errno : TakeRecordLock(file);
    if (failure == 0 && fchmod(file, 0644) != 0) failure = errno;
    if (failure != 0 && file >= 0) {
      unlinkat(folder, name.c_str(), 0);
      close(file);
      file = -1;
    }
    FlockRetrying(spoolFolder, LOCK_UN);
  }
  *error = file < 0 ? Win32ErrorFromErrno(failure) : static_cast<DWORD>(ERROR_SUCCESS);
  close(folder);
  close(spoolFolder);
  return file;
}

int OpenRecordFile(const std::string& name, bool writable) {
  int flags = writable ? O_RDWR : O_RDONLY;
  uid_t owner = 0;
  int folder = OpenRecordFolderToRead(&owner);
  if (folder < 0) return -1;
  int file = openat(folder, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  CloseKeepingErrno(folder);
  if (file < 0) return -1;
  struct stat info;
  if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != owner) {
    close(file);
    errno = ENOENT;
    return -1;
  }
  return file;
}

void RemoveRecordFile(const std::string& name) {
  int folder = OpenRecordFolderToRead(nullptr);
  if (folder < 0) return;
  unlinkat(folder, name.c_str(), 0);
  close(folder);
}

bool RecordLockHeld(int file) {
  // A read lock conflicts with a write lock only: readers' own locks do not count.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(file, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

std::vector<std::string> ListRecordFolder(const char* suffix) {
  std::vector<std::string> names;
  int folder = OpenRecordFolderToRead(nullptr);
  if (folder < 0) return names;
  DIR* entries = fdopendir(folder);
  if (!entries) {
    close(folder);
    return names;
  }
  while (const dirent* entry = readdir(entries)) {
    if (HasSuffix(entry->d_name, suffix)) names.push_back(entry->d_name);
  }
  closedir(entries);
  return names;
}

void RemoveStaleSpoolFiles() {
  int folder = OpenSpoolFolder(false);
  if (folder < 0) return;
  // The exclusive lock waits for every file being created right now to hold its own lock.
  int listing = FlockRetrying(folder, LOCK_EX) == 0 ? dup(folder) : -1;
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!entries && listing >= 0) close(listing);
  if (entries) {
    while (const dirent* entry = readdir(entries)) {
      if (IsSpoolFileName(entry->d_name)) RemoveIfStale(folder, entry->d_name, SpoolFileLockHeld);
    }
    closedir(entries);
    // The records, under the same lock: none is between its creation and its lock.
    int records = OpenRecordFolderToRead(nullptr);
    struct stat info;
    DIR* recordEntries = nullptr;
    if (records >= 0 && fstat(records, &info) == 0 && info.st_uid == geteuid()) {
      int recordListing = dup(records);
      recordEntries = recordListing >= 0 ? fdopendir(recordListing) : nullptr;
      if (!recordEntries && recordListing >= 0) close(recordListing);
    }
    if (recordEntries) {
      while (const dirent* entry = readdir(recordEntries)) {
        if (HasSuffix(entry->d_name, kRecordSuffix)) RemoveIfStale(records, entry->d_name, RecordLockHeld);
      }
      closedir(recordEntries);
    }
    if (records >= 0) close(records);
  }
  close(folder);  // drops the folder's lock
}

void CloseHostFile(HostFile* file) {
  if (*file < 0) return;
  close(*file);
  *file = kNoHostFile;
}

}  // namespace hcy::spooler
