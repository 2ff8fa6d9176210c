// Sleeping and yielding. A sleep of less than a millisecond only gives the processor
// away (the zero-length sleep every spin loop of the system uses between tries); longer
// sleeps are whole milliseconds, rounded down.
//
//   while (!ready) qoYield();
//   qoSleepUsec(1999);   // 1 ms
#pragma once

#include "libs/runtime/qo_types.h"

// Lets another thread run; returns at once when none is waiting.
void qoYield();

// Sleeps ms milliseconds; 0 only yields.
void qoSleepMsec(u32 ms);

// The milliseconds that qoSleepUsec sleeps for usec microseconds (0: a yield only).
constexpr u32 qoSleepUsecToMsec(u32 usec) {
  return usec / 1000;
}

// Sleeps usec / 1000 milliseconds; below 1000 microseconds only yields.
void qoSleepUsec(u32 usec);

// Sleeps seconds * 1000 milliseconds.
void qoSleepSec(u32 seconds);
