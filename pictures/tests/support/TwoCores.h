#pragma once

// For tests of the core count: the calling process kept to two of the cores it may run on, as
// `taskset -c` with two of them would keep it.

#include <sched.h>

// The first two cores of `allowed`, which must hold at least two; false where the system would
// not set them.
inline bool KeepToTwoCores(const cpu_set_t& allowed) {
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++chosen;
    }
  }
  return ::sched_setaffinity(0, sizeof two, &two) == 0;
}
