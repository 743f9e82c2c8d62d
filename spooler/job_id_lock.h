// The lock that orders job id reservations between every spooler process of a machine root
// (and between threads of one), held for one read and write of the next id.
#pragma once

#include "platform/platform.h"
#include "spooler/host_file.h"

namespace hcy::spooler {

// Taken, waiting without a time limit, when made; released when it goes out of scope, and
// by the system when its process ends.
struct JobIdLock {
  HostFile file = kNoHostFile;
  LONG error = ERROR_SUCCESS;  // why the lock could not be taken; it is not held then

  JobIdLock();
  ~JobIdLock() { CloseHostFile(&file); }
  JobIdLock(const JobIdLock&) = delete;
  JobIdLock& operator=(const JobIdLock&) = delete;
};

}  // namespace hcy::spooler
