// dying_monitor: a stand-in for the monitor that dies with a job, for the UI
// program's tests. Arguments: pipe name, Ready name, Cancel name, and where it
// dies:
//   holding-ready  opens both mutexes, takes Ready, and is killed before it
//   opens the pipe.
// Exit status 2 when the UI program's mutexes never turn up (10 s at most).
#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/platform_cxx.h"

namespace {

constexpr int kNoPeer = 2;
constexpr DWORD kWaitMs = 10000;
constexpr DWORD kSliceMs = 5;

HANDLE OpenWhenThere(const std::u16string &name) {
  for (DWORD waited = 0; waited < kWaitMs; waited += kSliceMs) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (mutex != nullptr) return mutex;
    Sleep(kSliceMs);
  }
  return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 5) return kNoPeer;
  HANDLE ready = OpenWhenThere(hcy::Wide(argv[2]));
  HANDLE cancel = OpenWhenThere(hcy::Wide(argv[3]));
  if (ready == nullptr || cancel == nullptr) return kNoPeer;
  DWORD taken = WaitForSingleObject(ready, kWaitMs);
  if (taken != WAIT_OBJECT_0) return kNoPeer;
  if (std::string(argv[4]) != "holding-ready") return kNoPeer;
  // Killed holding Ready: nothing of this process gets to let the mutex or the
  // pipe go.
  kill(getpid(), SIGKILL);
  return 0;
}
