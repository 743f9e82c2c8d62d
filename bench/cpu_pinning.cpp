#include "bench/cpu_pinning.h"

#include <sched.h>

namespace hcy::bench {

bool ChooseCpuPair(CpuPair* pair) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int found[2] = {-1, -1};
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && found[1] < 0; --cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    if (found[0] < 0) {
      found[0] = cpu;
    } else {
      found[1] = cpu;
    }
  }
  if (found[1] < 0) return false;
  pair->writer = found[1];
  pair->reader = found[0];
  return true;
}

bool CpuAllowed(int cpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return cpu >= 0 && cpu < CPU_SETSIZE && sched_getaffinity(0, sizeof allowed, &allowed) == 0 &&
         CPU_ISSET(cpu, &allowed);
}

bool PinThisThread(int cpu) {
  if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
  cpu_set_t only;
  CPU_ZERO(&only);
  CPU_SET(cpu, &only);
  return sched_setaffinity(0, sizeof only, &only) == 0;
}

ThreadPin::ThreadPin(int cpu) {
  CPU_ZERO(&saved_);
  if (cpu < 0 || sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
  pinned_ = PinThisThread(cpu);
}

ThreadPin::~ThreadPin() {
  if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
}

}  // namespace hcy::bench
