/*
 * Measures elapsed time by subtracting readings of qoTimerTicks, sums it as microseconds in a
 * double, and formats such sums into a per-thread ring of buffers.
 */
#include "libs/runtime/qo_timer.h"

#include <cstdio>
#include <ctime>

namespace {

u64 monotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<u64>(now.tv_sec) * QO_TIMER_TICKS_PER_SECOND + static_cast<u64>(now.tv_nsec);
}

constexpr u32 kRingSize = 8;
constexpr u32 kTextSize = 250;

thread_local char tRing[kRingSize][kTextSize];
thread_local u32 tNext = 0;

}  // namespace

QoTickSource qoTimerTicks = monotonicNanoseconds;

QoTimer::QoTimer(double initialMicroseconds)
    : mStart(qoTimerTicks()),
      mTicksPerMicrosecond(static_cast<double>(QO_TIMER_TICKS_PER_SECOND) / 1000000.0),
      mAccumulated(initialMicroseconds) {}

void QoTimer::restart() {
  mStart = qoTimerTicks();
}

void QoTimer::accumulate() {
  u64 now = qoTimerTicks();
  // The ticks are unsigned, so a counter that stepped back would give a huge difference; such an
  // interval adds nothing.
  if (now > mStart) {
    mAccumulated += static_cast<double>(now - mStart) / mTicksPerMicrosecond;
  }
  // Reusing the reading just counted, not taking a new one, keeps the time between two readings
  // from being lost.
  mStart = now;
}

const char* QoTimer::text() {
  accumulate();
  return qoFormatMicroseconds(mAccumulated);
}

void QoTimer::reset(double microseconds) {
  mAccumulated = microseconds;
  restart();
}

const char* qoFormatMicroseconds(double microseconds) {
  char* text = tRing[tNext];
  tNext = (tNext + 1) % kRingSize;
  // The limits are inclusive: 1000 gives "1000.0000 usec" and 1500 gives "1.5000 msec".
  if (microseconds <= 1000) {
    std::snprintf(text, kTextSize, "%.4f usec", microseconds);
  } else if (microseconds / 1000 <= 1000) {
    std::snprintf(text, kTextSize, "%.4f msec", microseconds / 1000);
  } else {
    std::snprintf(text, kTextSize, "%.4f sec", microseconds / 1000000);
  }
  return text;
}
