#include "platform/posix/registry/registry_store.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string_view>

#include "platform/platform_test.h"
#include "platform/posix/core/machine_root.h"
#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/replace_file.h"
#include "platform/posix/files/retrying_io.h"
#include "platform/posix/registry/reg_file.h"

namespace hcy {
namespace {

// What identifies one version of the file. The cache also keeps the parsed file open, so
// its inode number cannot be handed to a newer file while the cache refers to it.
struct FileStamp {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long mtimeNs = 0;

  bool operator==(const FileStamp&) const = default;
};

struct Store {
  std::mutex lock;
  std::string root;  // the machine root the cache below belongs to
  int lockFd = -1;
  pid_t lockFdOwner = 0;  // a child inherits the fd but must not share its flock
  bool cached = false;
  FileStamp stamp;
  int heldFd = -1;
  RegistrySnapshot tree;   // null while the cached file is malformed
  std::string malformed;   // the report for the cached file when it is malformed
  std::string lastReport;  // the last malformed file met, for PlatformRegistryLastError
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void DropCacheLocked(Store& store) {
  CloseFd(store.lockFd);
  CloseFd(store.heldFd);
  store.cached = false;
  store.stamp = FileStamp{};
  store.tree.reset();
  store.malformed.clear();
}

void OnRootChange();

Store& GetStore() {
  static Store* store = new Store();  // never destroyed: registry calls may run during exit
  static std::once_flag registered;
  std::call_once(registered, [] { OnMachineRootChange(OnRootChange); });
  return *store;
}

void OnRootChange() {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  DropCacheLocked(store);
  store.root.clear();
  store.lastReport.clear();
}

// The registry reports a missing folder as ERROR_PATH_NOT_FOUND, a read-only one as
// ERROR_ACCESS_DENIED, and any value beyond access, missing files and resources as a read
// or write fault.
LONG ErrnoToError(int error, bool writing) {
  return static_cast<LONG>(Win32ErrorFromErrno(error, {{ENOENT, ERROR_PATH_NOT_FOUND}, {EROFS, ERROR_ACCESS_DENIED}},
                                               kErrnoAccess | kErrnoMissing | kErrnoResources,
                                               writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT));
}

ULONGLONG FileTimeOf(long long nanoseconds) {
  constexpr long long kUnixEpochIn1601 = 11644473600LL;  // seconds from 1601 to 1970
  return static_cast<ULONGLONG>(kUnixEpochIn1601 * 10000000LL + nanoseconds / 100);
}

FileStamp StampOf(const struct stat& info) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = info.st_dev;
  stamp.inode = info.st_ino;
  stamp.size = info.st_size;
  stamp.mtimeNs = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
  return stamp;
}

std::string FolderOf(const std::string& root) { return root + "/registry"; }
std::string FileOf(const std::string& root) { return root + "/registry/system.reg"; }

// Points the store at the current machine root. ERROR_PATH_NOT_FOUND when there is none.
LONG PrepareLocked(Store& store) {
  std::string root = MachineRoot();
  if (root.empty()) return ERROR_PATH_NOT_FOUND;
  if (root != store.root) {
    DropCacheLocked(store);
    store.root = root;
  }
  return ERROR_SUCCESS;
}

// The fd for the lock file, opened (and created when possible) on first use in this
// process. -1 with errno set when it cannot be opened.
int LockFdLocked(Store& store) {
  if (store.lockFd >= 0 && store.lockFdOwner == getpid()) return store.lockFd;
  CloseFd(store.lockFd);
  std::string path = FileOf(store.root) + ".lock";
  int fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  store.lockFd = fd;
  store.lockFdOwner = getpid();
  return fd;
}

void LockFile(int fd, int operation) { FlockRetrying(fd, operation); }

LONG CachedResult(const Store& store) { return store.tree ? ERROR_SUCCESS : ERROR_BADDB; }

// Brings the cache up to date with the file. Without `exclusive` the file is read under a
// shared lock (or, when the lock file cannot be opened, without one: the rename keeps every
// version whole anyway).
LONG RefreshLocked(Store& store, bool exclusive) {
  std::string path = FileOf(store.root);
  struct stat info;
  FileStamp now;
  if (stat(path.c_str(), &info) == 0) {
    now = StampOf(info);
  } else if (errno != ENOENT) {
    return ErrnoToError(errno, false);
  }
  if (store.cached && now == store.stamp) return CachedResult(store);

  int lockFd = exclusive ? -1 : LockFdLocked(store);
  if (lockFd >= 0) LockFile(lockFd, LOCK_SH);
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC);
  LONG result = ERROR_SUCCESS;
  std::string text;
  if (fd < 0) {
    if (errno != ENOENT) result = ErrnoToError(errno, false);
  } else if (fstat(fd, &info) != 0) {
    result = ErrnoToError(errno, false);
  } else {
    now = StampOf(info);
    int error = ReadToEnd(fd, &text);
    result = error == 0 ? ERROR_SUCCESS : ErrnoToError(error, false);
  }
  if (lockFd >= 0) LockFile(lockFd, LOCK_UN);
  if (result != ERROR_SUCCESS) {
    if (fd >= 0) close(fd);
    return result;
  }

  CloseFd(store.heldFd);
  store.heldFd = fd;
  store.cached = true;
  store.malformed.clear();
  if (fd < 0) {
    store.stamp = FileStamp{};
    store.tree = std::make_shared<const RegKeyRecord>();
    return ERROR_SUCCESS;
  }
  store.stamp = now;
  auto fresh = std::make_shared<RegKeyRecord>();
  RegFileError error;
  if (!ParseRegFile(text, *fresh, error)) {
    store.tree.reset();
    store.malformed = path + " line " + std::to_string(error.line) + ": " + error.what;
    store.lastReport = store.malformed;
    return ERROR_BADDB;
  }
  CarryWriteTimes(*fresh, store.tree.get(), FileTimeOf(now.mtimeNs));
  store.tree = std::move(fresh);
  return ERROR_SUCCESS;
}

// Temporary copies are named kTemporaryPrefix and six characters that mkostemp picks.
constexpr std::string_view kTemporaryPrefix = ".system.reg.";
constexpr size_t kTemporaryNameLength = kTemporaryPrefix.size() + 6;

// Removes the temporary copies of writers that died before their rename. Called only while
// holding the exclusive lock: a writer makes its temporary, and renames or removes it, all
// within its own hold of that lock (the lock is given up when its process dies), so every
// temporary found now is stale.
void RemoveStaleTemporariesLocked(const std::string& root) {
  std::string folder = FolderOf(root);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() == kTemporaryNameLength && name.starts_with(kTemporaryPrefix)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

// Writes `text` to a temporary file beside the registry file and renames it over the
// file. On success `fd` is the new file, still open, and `stamp` identifies it. The caller
// holds the exclusive lock throughout.
LONG ReplaceFile(const std::string& root, const std::string& text, int& fd, FileStamp& stamp) {
  int error = ReplaceFileDurably(FolderOf(root), kTemporaryPrefix, FileOf(root), text, 0644, &fd);
  struct stat info;
  if (error == 0 && fstat(fd, &info) != 0) {
    error = errno;
    CloseFd(fd);
  }
  if (error != 0) return ErrnoToError(error, true);
  stamp = StampOf(info);
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegistryRead(RegistrySnapshot& out) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  LONG result = PrepareLocked(store);
  if (result == ERROR_SUCCESS) result = RefreshLocked(store, false);
  if (result == ERROR_SUCCESS) out = store.tree;
  return result;
}

LONG RegistryWriteAccess() {
  std::string root = MachineRoot();
  if (root.empty()) return ERROR_PATH_NOT_FOUND;
  if (faccessat(AT_FDCWD, FolderOf(root).c_str(), W_OK, AT_EACCESS) != 0) return ErrnoToError(errno, true);
  return ERROR_SUCCESS;
}

LONG RegistryChange(const std::function<LONG(RegKeyRecord& root, bool& changed)>& change) {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  LONG result = PrepareLocked(store);
  if (result != ERROR_SUCCESS) return result;
  if ((result = RegistryWriteAccess()) != ERROR_SUCCESS) return result;
  int lockFd = LockFdLocked(store);
  if (lockFd < 0) return ErrnoToError(errno, true);
  LockFile(lockFd, LOCK_EX);
  RemoveStaleTemporariesLocked(store.root);

  result = RefreshLocked(store, true);
  if (result == ERROR_SUCCESS) {
    RegKeyRecord updated = *store.tree;
    bool changed = true;
    result = change(updated, changed);
    if (result == ERROR_SUCCESS && changed) {
      int fd = -1;
      FileStamp stamp;
      result = ReplaceFile(store.root, WriteRegFile(updated), fd, stamp);
      if (result == ERROR_SUCCESS) {
        CarryWriteTimes(updated, store.tree.get(), FileTimeOf(stamp.mtimeNs));
        CloseFd(store.heldFd);
        store.heldFd = fd;
        store.stamp = stamp;
        store.cached = true;
        store.tree = std::make_shared<const RegKeyRecord>(std::move(updated));
      }
    }
  }
  LockFile(lockFd, LOCK_UN);
  return result;
}

std::string RegistryMalformedReport() {
  Store& store = GetStore();
  std::lock_guard<std::mutex> guard(store.lock);
  return store.lastReport;
}

}  // namespace hcy

extern "C" const char* PlatformRegistryLastError(void) {
  static thread_local std::string copy;
  copy = hcy::RegistryMalformedReport();
  return copy.c_str();
}
