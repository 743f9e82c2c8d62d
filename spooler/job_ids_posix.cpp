// An exclusive flock on <root>/registry/NextJobId.lock. flock locks belong to an open file
// description, and every lock opens the file anew, so the lock also orders threads of one
// process.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/platform_ext.h"
#include "platform/platform_test.h"
#include "spooler/job_id_lock.h"

namespace hcy::spooler {
namespace {

// Only refused access and a missing registry folder are told apart.
LONG ErrnoToError(int error) {
  return static_cast<LONG>(Win32ErrorFromErrno(error, {{ENOENT, ERROR_PATH_NOT_FOUND}}, kErrnoAccess | kErrnoMissing));
}

}  // namespace

JobIdLock::JobIdLock() {
  const char* root = PlatformMachineRoot();
  if (!root) {
    error = ERROR_PATH_NOT_FOUND;
    return;
  }
  std::string path = std::string(root) + "/registry/NextJobId.lock";
  file = OpenRetrying(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) {
    error = ErrnoToError(errno);
    return;
  }
  if (int failed = FlockRetrying(file, LOCK_EX)) {
    error = ErrnoToError(failed);
    close(file);
    file = -1;
  }
}

}  // namespace hcy::spooler
