// Starting a program: fork, prepare the child, exec. Failures of the child's preparation
// and of the exec itself come back to the caller through a pipe that the exec closes, so
// the start fails synchronously with the right error and no half-started child remains.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace hcy {

struct SpawnPlan {
  std::string program;                   // host path
  std::vector<std::string> arguments;    // argv, the first included (it may be empty)
  std::vector<std::string> environment;  // NAME=VALUE strings
  std::string directory;                 // host path; empty: this process's own
  bool newProcessGroup = false;
  // Run as this account (root only): groups, gid and uid are set in that order.
  bool setIdentity = false;
  uint32_t uid = 0;
  uint32_t gid = 0;
  std::vector<uint32_t> groups;
};

// Starts the program. Returns 0 with the child's pid and a pidfd for it, or a Win32 error:
// from the exec (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_BAD_EXE_FORMAT, ...), from
// entering the directory (ERROR_DIRECTORY when it is missing) or from taking the identity.
DWORD Spawn(const SpawnPlan& plan, pid_t* pid, int* pidfd);

}  // namespace hcy
