// The background reaper: one thread, started the first time a child is handed over, that
// waits on the descriptors of every running child nobody holds a handle to and reaps each
// one as it ends.
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/posix/process/process.h"

namespace hcy {
namespace {

struct Orphan {
  pid_t pid;
  int pidfd;
};

struct Reaper {
  std::mutex lock;
  std::vector<Orphan> orphans;
  int wake = -1;  // an eventfd: a new orphan arrived
  bool running = false;
};

Reaper& TheReaper() {
  static Reaper* reaper = new Reaper();  // never destroyed: the thread runs until exit
  return *reaper;
}

// Reaps the orphan when it has ended (or was reaped elsewhere); true when it is gone.
bool TryReap(const Orphan& orphan) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PIDFD, id_t(orphan.pidfd), &info, WEXITED | WNOHANG) == 0 && info.si_pid == 0) return false;
  close(orphan.pidfd);
  return true;
}

void* ReapLoop(void*) {
  Reaper& reaper = TheReaper();
  std::vector<pollfd> waits;
  for (;;) {
    waits.clear();
    {
      std::lock_guard<std::mutex> guard(reaper.lock);
      waits.push_back({reaper.wake, POLLIN, 0});
      for (const Orphan& orphan : reaper.orphans) waits.push_back({orphan.pidfd, POLLIN, 0});
    }
    if (poll(waits.data(), waits.size(), -1) < 0) continue;  // EINTR
    uint64_t count = 0;
    if (waits[0].revents) (void)!read(reaper.wake, &count, sizeof count);
    std::lock_guard<std::mutex> guard(reaper.lock);
    std::erase_if(reaper.orphans, [](const Orphan& orphan) { return TryReap(orphan); });
  }
  return nullptr;
}

}  // namespace

void ReaperAdopt(pid_t pid, int pidfd) {
  Orphan orphan{pid, pidfd};
  if (TryReap(orphan)) return;
  Reaper& reaper = TheReaper();
  std::lock_guard<std::mutex> guard(reaper.lock);
  reaper.orphans.push_back(orphan);
  if (!reaper.running) {
    // Without a thread (none could be started) the orphans are swept at every hand-over.
    std::erase_if(reaper.orphans, [](const Orphan& listed) { return TryReap(listed); });
    if (reaper.wake < 0) reaper.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    pthread_t thread;
    if (reaper.wake < 0 || pthread_create(&thread, nullptr, ReapLoop, nullptr) != 0) return;
    pthread_detach(thread);
    reaper.running = true;
  }
  uint64_t one = 1;
  (void)!write(reaper.wake, &one, sizeof one);
}

}  // namespace hcy
