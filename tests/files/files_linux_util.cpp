#include "tests/files/files_linux_util.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hcy::test {

std::string HostDataPath(const DataFolder& folder, const std::string& name) {
  return folder.machineRoot().At("drive_c/ProgramData/" + name);
}

HoldingChild::HoldingChild(const WideString& path, DWORD access, DWORD share) {
  int ready[2], release[2];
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
    HANDLE file = Open(path, access, share, OPEN_EXISTING);
    DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    (void)!write(ready[1], &error, sizeof error);
    char ignored;
    (void)!read(release[0], &ignored, 1);  // returns when the parent closes its end or dies
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  release_ = release[1];
  if (child_ > 0) {
    pollfd wait = {ready[0], POLLIN, 0};
    DWORD error = 0;
    if (poll(&wait, 1, 10000) == 1 && read(ready[0], &error, sizeof error) == sizeof error) openError_ = error;
  }
  close(ready[0]);
}

void HoldingChild::Reap() {
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (child_ > 0) {
    int status = 0;
    waitpid(child_, &status, 0);
  }
  child_ = -1;
}

void HoldingChild::Release() { Reap(); }

void HoldingChild::Kill() {
  if (child_ > 0) kill(child_, SIGKILL);
  Reap();
}

HoldingChild::~HoldingChild() { Kill(); }

}  // namespace hcy::test
