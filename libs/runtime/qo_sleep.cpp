#include "libs/runtime/qo_sleep.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace {

// Sleeps on the monotonic clock until an absolute deadline, so that signals that
// interrupt the sleep neither shorten nor lengthen it.
void sleepMsec64(u64 ms) {
  if (ms == 0) {
    qoYield();
    return;
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

}  // namespace

void qoYield() {
  sched_yield();
}

void qoSleepMsec(u32 ms) {
  sleepMsec64(ms);
}

void qoSleepUsec(u32 usec) {
  sleepMsec64(qoSleepUsecToMsec(usec));
}

void qoSleepSec(u32 seconds) {
  sleepMsec64(static_cast<u64>(seconds) * 1000);
}
