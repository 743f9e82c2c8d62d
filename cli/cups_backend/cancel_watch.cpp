/*
 * Turns SIGTERM into a flag and a readable pipe, using a detached thread that collects the blocked
 * signal with sigwait.
 */
#include "cli/cups_backend/cancel_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "cli/cups_backend/backend_error.h"

namespace hcy::cups {

void BlockTermination() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

CancelWatch::CancelWatch() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw BackendError(kExitFailed, "cannot make the cancel watcher's pipe");
  readFd_ = fds[0];
  writeFd_ = fds[1];
  std::thread([this] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    // The flag is set before the byte is written, so whoever wakes on the descriptor already finds
    // cancelled() true.
    cancelled_.store(true);
    char byte = 1;
    (void)!write(writeFd_, &byte, 1);
  }).detach();
}

}  // namespace hcy::cups
