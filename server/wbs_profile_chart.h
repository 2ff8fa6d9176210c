// The connection profile chart: one line that shows about 400 characters of a
// connection's life, one character per time slice, so a slow client or a slow handler
// shows at a glance:
//
//   (1234567) <<<<<<............>>>>>><<<<......>>
//
// '<' while receiving, '>' while sending, '*' while both, '.' while neither. The number in
// brackets is the counter ticks (qoTimerTicks) per character. The chart ends at the
// third event from the end: the last receive of a connection is the one that waited for
// a request that never came, and would fill most of the line.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

enum class WbsProfileKind : u32 {
  kReceiveBegin = 0,
  kReceiveEnd = 1,
  kSendBegin = 2,
  kSendEnd = 3,
};

struct WbsProfileEvent {
  u64 counter;  // qoTimerTicks at the event
  WbsProfileKind kind;
};

// Characters per chart, about: the span is cut into this many slices.
inline constexpr u64 WBS_PROFILE_CHART_WIDTH = 400;

// Writes the chart of count events: nothing below 4 events (not even a line end);
// "*** time wrap ***\n" when the last counter lies below the first; else the scale in
// brackets, the characters and "\n".
void wbsWriteProfileChart(QoStream& out, const WbsProfileEvent* events, u32 count);
