#include "tests/sync/child_process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hcy::test {

void ChildChannel::Send(char message) const { (void)!write(toParent, &message, 1); }

char ChildChannel::Receive() const {
  char message = 0;
  return read(fromParent, &message, 1) == 1 ? message : 0;
}

ChildProcess::ChildProcess(const std::function<int(const ChildChannel&)>& body) {
  int down[2];
  int up[2];
  if (pipe(down) != 0) return;
  if (pipe(up) != 0) {
    close(down[0]);
    close(down[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(down[1]);
    close(up[0]);
    alarm(60);  // a child left waiting ends by itself
    _exit(body(ChildChannel{up[1], down[0]}));
  }
  close(down[0]);
  close(up[1]);
  toChild_ = down[1];
  fromChild_ = up[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) Kill();
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
}

void ChildProcess::Send(char message) { (void)!write(toChild_, &message, 1); }

char ChildProcess::Receive() {
  pollfd wait = {fromChild_, POLLIN, 0};
  char message = 0;
  if (poll(&wait, 1, 10'000) == 1 && read(fromChild_, &message, 1) == 1) return message;
  return 0;
}

int ChildProcess::Join() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int ChildProcess::Kill() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGKILL);
  return Join();
}

}  // namespace hcy::test
