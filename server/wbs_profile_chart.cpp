#include "server/wbs_profile_chart.h"

#include "libs/runtime/qo_stream.h"

namespace {

struct ChartFlags {
  bool receiving = false;
  bool sending = false;

  void apply(WbsProfileKind kind) {
    switch (kind) {
      case WbsProfileKind::kReceiveBegin:
        receiving = true;
        break;
      case WbsProfileKind::kReceiveEnd:
        receiving = false;
        break;
      case WbsProfileKind::kSendBegin:
        sending = true;
        break;
      case WbsProfileKind::kSendEnd:
        sending = false;
        break;
    }
  }

  char mark() const {
    if (receiving && sending) {
      return '*';
    }
    if (sending) {
      return '>';
    }
    return receiving ? '<' : '.';
  }
};

// One mark for every scale ticks from begin up to end. The interval is first cut to the
// chart's span, so that events out of order can never ask for more than the line.
void writeInterval(QoStream& out, char mark, u64 begin, u64 end, u64 first, u64 last, u64 scale) {
  begin = begin < first ? first : begin;
  end = end > last ? last : end;
  char run[64];
  u32 filled = 0;
  for (u64 at = begin; at < end; at += scale) {
    run[filled++] = mark;
    if (filled == sizeof(run)) {
      out.write(run, filled);
      filled = 0;
    }
    if (end - at <= scale) {
      break;
    }
  }
  out.write(run, filled);
}

}  // namespace

void wbsWriteProfileChart(QoStream& out, const WbsProfileEvent* events, u32 count) {
  if (count < 4) {
    return;
  }
  u64 first = events[0].counter;
  if (events[count - 1].counter < first) {
    out << "*** time wrap ***\n";
    return;
  }
  u64 last = events[count - 3].counter;
  u64 span = last > first ? last - first : 0;
  u64 scale = span > WBS_PROFILE_CHART_WIDTH ? span / WBS_PROFILE_CHART_WIDTH : 1;
  out << "(" << scale << ") ";
  ChartFlags flags;
  for (u32 i = 1; i <= count - 3; ++i) {
    flags.apply(events[i - 1].kind);
    writeInterval(out, flags.mark(), events[i - 1].counter, events[i].counter, first, last, scale);
  }
  out << "\n";
}
