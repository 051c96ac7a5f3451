// The steady clock read cheaply, to within a few milliseconds, where it is
// read very often: a front-end reads it for every message a record loop
// sends, only to decide whether to show it yet.
#pragma once

#include <chrono>
#include <ctime>

namespace platform {

inline std::chrono::steady_clock::time_point CoarseSteadyNow() {
#if defined(__linux__) && defined(CLOCK_MONOTONIC_COARSE)
  // The steady clock's own clock, as of the last tick: no reading of the
  // hardware counter.
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0)
    return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
#endif
  return std::chrono::steady_clock::now();
}

}  // namespace platform
