#include "platform/posix/process/process_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/files/file_errors.h"
#include "platform/posix/files/retrying_io.h"
#include "platform/posix/process/process.h"
#include "platform/posix/security/id_syscalls.h"

namespace hcy {
namespace {

// The step of the child's preparation that failed, with its errno.
enum class Step : int { ProcessGroup = 1, Identity, Directory, Descriptors, Exec };

struct ChildFailure {
  Step step;
  int error;
};

std::vector<char*> PointerArray(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (const std::string& text : strings) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void FailChild(int reportFd, Step step) {
  ChildFailure failure{step, errno};
  (void)!write(reportFd, &failure, sizeof failure);
  _exit(127);
}

// Runs in the forked child, which has this one thread only: nothing here allocates or takes
// a lock, everything it needs was prepared before the fork.
[[noreturn]] void RunChild(const SpawnPlan& plan, char* const* argv, char* const* envp, int reportFd) {
  // A new program starts with every signal at its default and none blocked; ignored ones
  // would otherwise stay ignored across the exec.
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  if (plan.newProcessGroup && setpgid(0, 0) != 0) FailChild(reportFd, Step::ProcessGroup);
  if (plan.setIdentity) {
    // The raw calls: in this one-thread child they change the whole process.
    if (syscall(kSetGroupsCall, plan.groups.size(), plan.groups.data()) != 0 ||
        syscall(kSetGidCall, plan.gid) != 0 || syscall(kSetUidCall, plan.uid) != 0) {
      FailChild(reportFd, Step::Identity);
    }
  }
  if (!plan.directory.empty() && chdir(plan.directory.c_str()) != 0) FailChild(reportFd, Step::Directory);
  // No descriptor of this process reaches the program but the standard three: the others
  // close at the exec (the report pipe with them, which tells the parent the exec worked).
  if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) FailChild(reportFd, Step::Descriptors);
  execve(plan.program.c_str(), argv, envp);
  FailChild(reportFd, Step::Exec);
}

DWORD ErrorOfFailure(const ChildFailure& failure) {
  switch (failure.step) {
    case Step::Exec:
      if (failure.error == ENOEXEC) return ERROR_BAD_EXE_FORMAT;
      break;
    case Step::Directory:
      if (failure.error == ENOENT || failure.error == ENOTDIR) return ERROR_DIRECTORY;
      break;
    case Step::Descriptors:
      return ERROR_NOT_SUPPORTED;
    default:
      break;
  }
  return Win32ErrorFromErrno(failure.error);
}

}  // namespace

DWORD Spawn(const SpawnPlan& plan, pid_t* pid, int* pidfd) {
  std::vector<char*> argv = PointerArray(plan.arguments);
  std::vector<char*> envp = PointerArray(plan.environment);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return Win32ErrorFromErrno(errno);

  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return Win32ErrorFromErrno(error, {{EAGAIN, ERROR_NOT_ENOUGH_MEMORY}});
  }
  if (child == 0) {
    close(report[0]);
    RunChild(plan, argv.data(), envp.data(), report[1]);
  }
  close(report[1]);
  // The descriptor is taken before anything can reap the child, so it names this child.
  int descriptor = OpenProcessDescriptor(child);
  int openError = errno;

  ChildFailure failure{};
  ssize_t got = ReadRetrying(report[0], &failure, sizeof failure);
  close(report[0]);

  DWORD error = ERROR_SUCCESS;
  if (got == ssize_t(sizeof failure)) {
    error = ErrorOfFailure(failure);
  } else if (descriptor < 0) {
    kill(child, SIGKILL);
    error = Win32ErrorFromErrno(openError);
  }
  if (error != ERROR_SUCCESS) {
    RetryInterrupted([&] { return waitpid(child, nullptr, 0); });
    if (descriptor >= 0) close(descriptor);
    return error;
  }
  *pid = child;
  *pidfd = descriptor;
  return ERROR_SUCCESS;
}

}  // namespace hcy
