#include "spooler/port_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/platform_ext.h"
#include "platform/posix/core/object_name.h"
#include "platform/posix/core/path.h"
#include "platform/posix/text/ignore_case.h"
#include "spooler/job_engine.h"
#include "spooler/jobs.h"
#include "spooler/own_folder.h"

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

// Opens (creating it when missing) the lock file of `port`. 0 or a Win32 error.
DWORD OpenLockFile(const std::u16string& port, int* fd) {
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

// Takes the port through the turnstile: at once, or waiting in the kernel with `wait`.
// 0 or errno.
int TakePort(int fd, bool wait) {
  if (int error = SetByteLock(fd, F_WRLCK, kTurnstileByte, wait)) return error;
  int error = SetByteLock(fd, F_WRLCK, kPortByte, wait);
  SetByteLock(fd, F_UNLCK, kTurnstileByte, false);
  return error;
}

bool Busy(int error) { return error == EAGAIN || error == EACCES; }

// A wait in the kernel, on a thread of its own so that the job can stop waiting. Read and
// changed under the job table's lock. Whoever is last owns the descriptor: the job when the
// wait is done before it gives up, else the waiting thread, which then closes it.
struct KernelWait {
  int fd = -1;
  bool done = false;
  int error = 0;
  bool abandoned = false;
};

void WaitInKernel(std::shared_ptr<KernelWait> wait) {
  int error = TakePort(wait->fd, true);
  auto& table = Jobs();
  bool abandoned = false;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    wait->done = true;
    wait->error = error;
    abandoned = wait->abandoned;
  }
  if (abandoned) {
    close(wait->fd);  // lets go of the port it may just have taken
    return;
  }
  table.changed.notify_all();
}

}  // namespace

std::string PortLockFileName(const std::u16string& port) {
  std::u16string folded = port;
  for (char16_t& unit : folded) unit = hcy::FoldedUnit(unit);
  return hcy::ObjectFileName(folded) + kLockSuffix;
}

PortTurn WaitForPortTurn(const std::u16string& port, const std::function<bool()>& deleted, PortLock* lock,
                         DWORD* error) {
  *error = ERROR_SUCCESS;
  int fd = -1;
  if (DWORD opened = OpenLockFile(port, &fd)) {
    *error = opened;
    return PortTurn::kFailed;
  }
  int taken = TakePort(fd, false);
  if (taken == 0) {
    lock->fd = fd;
    return PortTurn::kTaken;
  }
  if (!Busy(taken)) {
    close(fd);
    *error = Win32ErrorFromErrno(taken);
    return PortTurn::kFailed;
  }
  auto wait = std::make_shared<KernelWait>();
  wait->fd = fd;
  try {
    std::thread(WaitInKernel, wait).detach();
  } catch (const std::system_error&) {
    close(fd);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return PortTurn::kFailed;
  }
  auto& table = Jobs();
  std::unique_lock<std::mutex> guard(table.lock);
  auto over = [&] { return wait->done || !EngineAccepting() || deleted(); };
  while (!over()) table.changed.wait_for(guard, std::chrono::milliseconds(kPortTurnRecheckMs));
  if (!wait->done) {
    wait->abandoned = true;
    return EngineAccepting() ? PortTurn::kDeleted : PortTurn::kStopped;
  }
  if (wait->error != 0) {
    close(fd);
    *error = Win32ErrorFromErrno(wait->error);
    return PortTurn::kFailed;
  }
  lock->fd = fd;
  return PortTurn::kTaken;
}

void ReleasePortLock(PortLock* lock) {
  if (lock->fd < 0) return;
  close(lock->fd);  // closing the description drops its locks
  lock->fd = -1;
}

}  // namespace hcy::spooler
