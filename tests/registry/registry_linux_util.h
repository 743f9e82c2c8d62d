// Helpers of the Linux layer's registry cases: the registry file of a machine root, and
// child processes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/platform_test.h"
#include "tests/registry/registry_test_util.h"
#include "tests/support/temp_machine_root.h"

namespace hcy::test {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string RegistryFile(const TempMachineRoot& root) { return root.At("registry/system.reg"); }

// Makes the process forget what it knows of the registry (and closes its key handles), so
// the next call reads the file afresh.
inline bool ForgetRegistry(const TempMachineRoot& root) { return PlatformSetMachineRoot(root.path().c_str()); }

// Runs `body` in a forked child and returns its result (its exit code), or -1 when the
// child died otherwise. The child is killed if it runs longer than `seconds`.
inline int RunInChild(const std::function<int()>& body, unsigned seconds = 30) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    alarm(seconds);
    _exit(body());
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace hcy::test
