// The benchmark's one clock: CLOCK_MONOTONIC, which the discard UI reads too, so instants
// taken in both processes compare.
#pragma once

#include <time.h>

namespace hcy::bench {

inline long long MonotonicNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

inline double NsToMs(long long ns) { return static_cast<double>(ns) / 1e6; }
inline double NsToSeconds(long long ns) { return static_cast<double>(ns) / 1e9; }

}  // namespace hcy::bench
