// The monotonic clock, for time limits and ages: it never jumps with the wall clock.
//
//   u64 deadline = qopMonotonicMilliseconds() + 5000;
#pragma once

#include <time.h>

#include "libs/platform/qop_types.h"

inline u64 qopMonotonicMicroseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<u64>(now.tv_sec) * 1000000u + static_cast<u64>(now.tv_nsec) / 1000u;
}

inline u64 qopMonotonicMilliseconds() { return qopMonotonicMicroseconds() / 1000u; }
