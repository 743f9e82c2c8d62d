#include "tests/log/held_file.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hcy::test {

HeldFile::HeldFile(const std::u16string& path, DWORD access, DWORD shareMode) {
  int ready[2];
  int release[2];
  if (pipe(ready) != 0) return;
  if (pipe(release) != 0) {
    close(ready[0]);
    close(ready[1]);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(ready[0]);
    close(release[1]);
    HANDLE file = CreateFileW(path.c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char opened = file != INVALID_HANDLE_VALUE ? '1' : '0';
    (void)!write(ready[1], &opened, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end or dies
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  if (child_ > 0) {
    pollfd wait = {ready[0], POLLIN, 0};
    char opened = '0';
    if (poll(&wait, 1, 10000) == 1 && read(ready[0], &opened, 1) == 1) holding_ = opened == '1';
  }
  close(ready[0]);
}

HeldFile::~HeldFile() {
  if (release_ >= 0) close(release_);
  if (child_ > 0) {
    kill(child_, SIGKILL);
    int status = 0;
    waitpid(child_, &status, 0);
  }
}

}  // namespace hcy::test
