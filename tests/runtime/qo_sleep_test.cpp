/*
 * Feeds microsecond counts to qoSleepUsecToMsec and expects the fraction dropped: 1999 gives 1,
 * and anything below 1000 gives 0.
 */
#include "libs/runtime/qo_sleep.h"

#include <gtest/gtest.h>

TEST(QoSleep, MicrosecondsRoundDownToWholeMilliseconds) {
  struct Case {
    u32 mUsec;
    u32 mMsec;  // 0: a yield only
  };
  const Case cases[] = {
      {0, 0}, {999, 0}, {1000, 1}, {1999, 1}, {2000, 2}, {0xFFFFFFFFu, 4294967},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qoSleepUsecToMsec(c.mUsec), c.mMsec) << c.mUsec;
  }
}
