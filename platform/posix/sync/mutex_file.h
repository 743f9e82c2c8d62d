// The files of named mutexes: <root>/objects/Global/<file name>, mode 0600, owned by the
// user that created the mutex (other users are refused by the file's mode).
//
// Every open handle holds a shared flock on the file. The handle that closes while no other
// handle anywhere holds one removes the file, so a name that nobody holds names nothing. A
// file that nobody holds (its last holder ended without closing) is removed by the next
// process that finds it, with the same effect.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/sync/mutex_name.h"
#include "platform/posix/sync/mutex_record.h"

namespace hcy {

struct MutexFileHold {
  int fd = -1;            // holds the shared flock
  std::string path;       // the host path the file was opened by
  std::shared_ptr<MutexMapping> mapping;
  bool created = false;   // a new mutex (else an existing one was opened)
};

// Opens the mutex of `name`, or with `create` makes it when there is none: a new file is
// complete (record written, owned by the calling thread when `initialOwner`, shared lock
// taken) before it gets its name; of two creators racing for a name the loser opens the
// winner's mutex. 0 or a Win32 error: ERROR_FILE_NOT_FOUND (no such mutex and not
// `create`), ERROR_ACCESS_DENIED (another user's mutex), ERROR_INVALID_HANDLE (the name
// holds something that is no mutex of that name), ERROR_PATH_NOT_FOUND (no machine root).
DWORD MutexFileOpen(const MutexName& name, bool create, bool initialOwner, MutexFileHold* hold);

// Ends a handle's hold: removes the file when no other handle holds it, then closes the
// descriptor.
void MutexFileRelease(MutexFileHold* hold);

}  // namespace hcy
