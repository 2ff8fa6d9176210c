// QoTimer: a microsecond stopwatch on the monotonic clock, and the text form of a
// microsecond count.
//
//   QoTimer timer;
//   ... work ...
//   timer.accumulate();              // adds the time since the last start, restarts
//   qoErr << timer.text() << "\n";   // "12.3456 msec"
//
// Texts returned by qoFormatMicroseconds and QoTimer::text come from a ring of eight
// buffers of the calling thread, so eight results can be in use at once.
#pragma once

#include "libs/runtime/qo_types.h"

// The counter the timers read, in ticks; by default the monotonic clock in nanoseconds.
// Tests may point it at a clock of their own.
using QoTickSource = u64 (*)();
extern QoTickSource qoTimerTicks;

// The counter's ticks per second.
inline constexpr u64 QO_TIMER_TICKS_PER_SECOND = 1000000000ull;

class QoTimer {
 public:
  // Accumulated = initialMicroseconds; the stopwatch starts now.
  explicit QoTimer(double initialMicroseconds = 0);

  // Starts measuring again from now; the accumulated time stays.
  void restart();
  // Adds the time since the last start (when the counter moved forward) to the
  // accumulated time, then starts again from now.
  void accumulate();
  // Accumulates, then formats the accumulated time with qoFormatMicroseconds.
  const char* text();

  double microseconds() const { return mAccumulated; }
  // Sets the accumulated time (the owner's reset) and starts again from now.
  void reset(double microseconds = 0);

 private:
  u64 mStart;
  double mTicksPerMicrosecond;
  double mAccumulated;
};

// "%.4f usec" up to 1000 microseconds, else "%.4f msec" up to 1000 milliseconds,
// else "%.4f sec".
const char* qoFormatMicroseconds(double microseconds);
