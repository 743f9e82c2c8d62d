// The registry keeps one value for the next id. A read followed by a write is not atomic
// between processes, so the increment runs under an exclusive flock on
// <root>/registry/NextJobId.lock. flock locks belong to an open file description, and
// every call opens the file anew, so the lock also orders threads of one process.
#include "spooler/job_ids.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/platform_ext.h"
#include "platform/platform_test.h"
#include "spooler/spooler.h"

namespace hcy::spooler {
namespace {

// Only refused access and a missing registry folder are told apart.
LONG ErrnoToError(int error) {
  return static_cast<LONG>(Win32ErrorFromErrno(error, {{ENOENT, ERROR_PATH_NOT_FOUND}}, kErrnoAccess | kErrnoMissing));
}

// An exclusive flock on the id lock file, released when it goes out of scope.
struct IdLock {
  int fd = -1;
  LONG error = ERROR_SUCCESS;

  IdLock() {
    const char* root = PlatformMachineRoot();
    if (!root) {
      error = ERROR_PATH_NOT_FOUND;
      return;
    }
    std::string path = std::string(root) + "/registry/NextJobId.lock";
    fd = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      error = ErrnoToError(errno);
      return;
    }
    if (int failed = FlockRetrying(fd, LOCK_EX)) {
      error = ErrnoToError(failed);
      close(fd);
      fd = -1;
    }
  }
  ~IdLock() {
    if (fd >= 0) close(fd);  // closing the last descriptor releases the lock
  }
  IdLock(const IdLock&) = delete;
  IdLock& operator=(const IdLock&) = delete;
};

}  // namespace

LONG TakeJobId(DWORD* id) {
  IdLock lock;
  if (lock.error != ERROR_SUCCESS) return lock.error;
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SPOOLER_PRINT_KEY, 0, nullptr, 0,
                                KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  DWORD next = 1;
  DWORD type = REG_NONE;
  DWORD bytes = sizeof next;
  result = RegQueryValueExW(key, u"NextJobId", nullptr, &type, reinterpret_cast<BYTE*>(&next), &bytes);
  if (result == ERROR_FILE_NOT_FOUND) {
    next = 1;
  } else if (result != ERROR_SUCCESS || type != REG_DWORD || bytes != sizeof next) {
    RegCloseKey(key);
    return result != ERROR_SUCCESS ? result : static_cast<LONG>(ERROR_INVALID_DATA);
  }
  if (next == 0) next = 1;
  DWORD after = next == 0xFFFFFFFFu ? 1 : next + 1;
  result = RegSetValueExW(key, u"NextJobId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&after), sizeof after);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return result;
  *id = next;
  return ERROR_SUCCESS;
}

}  // namespace hcy::spooler
