// Where the benchmark's writers and readers run. Left to the scheduler, a writer and its
// reader land on one CPU in some runs and on two (near or far in the cache hierarchy) in
// others, and throughput swings by a factor of two from run to run. The benchmark puts
// the writer on one fixed CPU and the reader on another, the same two for the relay and
// its raw reference, so a ratio compares like with like.
#pragma once

#include <sched.h>

namespace hcy::bench {

struct CpuPair {
  int writer = -1;  // -1: not pinned
  int reader = -1;
};

// The last two CPUs this process may run on (the first ones take more of the system's
// interrupts). False when it may run on fewer than two.
bool ChooseCpuPair(CpuPair* pair);
// Whether this process may run on `cpu`.
bool CpuAllowed(int cpu);

// Pins the calling thread to `cpu` (-1: leaves it alone) and gives it back its earlier
// CPUs when it goes out of scope.
class ThreadPin {
 public:
  explicit ThreadPin(int cpu);
  ~ThreadPin();
  ThreadPin(const ThreadPin&) = delete;
  ThreadPin& operator=(const ThreadPin&) = delete;

 private:
  bool pinned_ = false;
  cpu_set_t saved_;  // the thread's CPUs before
};

// Pins the calling thread to `cpu` for good; only system calls, so a child process may use
// it between fork and exit. False when the CPU cannot be used.
bool PinThisThread(int cpu);

// The environment variable through which the discard UI learns its CPU.
inline constexpr char kReaderCpuVariable[] = "HALCYRA_BENCH_READER_CPU";

}  // namespace hcy::bench
