#include "tests/stress/spawned_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hcy::test {

SpawnedChild::SpawnedChild(const std::string& program, const std::vector<std::string>& args) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return;
  // Only the write end reaches the child, as a descriptor of its own without O_CLOEXEC.
  const int childEnd = 100;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report[1], childEnd);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(std::to_string(childEnd));
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  close(report[1]);
  fromChild_ = report[0];
}

SpawnedChild::~SpawnedChild() {
  if (pid_ > 0) Kill();
  if (fromChild_ >= 0) close(fromChild_);
}

char SpawnedChild::Receive() {
  pollfd wait = {fromChild_, POLLIN, 0};
  char message = 0;
  if (poll(&wait, 1, 60'000) == 1 && read(fromChild_, &message, 1) == 1) return message;
  return 0;
}

int SpawnedChild::Kill() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

}  // namespace hcy::test
