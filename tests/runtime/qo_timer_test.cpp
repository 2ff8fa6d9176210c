/*
 * Checks how tick counts become microseconds and how microseconds become text. The timer tests
 * replace the qoTimerTicks hook with a clock they move by hand, at 1000 ticks per microsecond, so
 * the totals are exact; the final test leaves the real clock in place and can ask for no more than
 * progress.
 */
#include "libs/runtime/qo_timer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

u64 gTicks = 0;

u64 fakeTicks() {
  return gTicks;
}

// Points the timers at a clock that moves only when the test moves it.
class FakeClock : public testing::Test {
 protected:
  void SetUp() override {
    // The tick source is a global hook, so it is saved here and restored in TearDown; otherwise
    // later tests would run on a stopped clock.
    mSaved = qoTimerTicks;
    qoTimerTicks = fakeTicks;
    gTicks = 1000000;
  }
  void TearDown() override { qoTimerTicks = mSaved; }

 private:
  QoTickSource mSaved = nullptr;
};

using QoTimerTest = FakeClock;

}  // namespace

TEST(QoFormatMicroseconds, PicksTheUnitByMagnitude) {
  struct Case {
    double microseconds;
    const char* text;
  };
  // The unit changes above the limit, not at it: 1000 is still printed in usec and 1000000 in
  // msec.
  const Case cases[] = {
      {0, "0.0000 usec"},          {2.5, "2.5000 usec"},
      {1000, "1000.0000 usec"},    {1500, "1.5000 msec"},
      {1000000, "1000.0000 msec"}, {2500000, "2.5000 sec"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(qoFormatMicroseconds(c.microseconds), c.text);
  }
}

TEST(QoFormatMicroseconds, EightResultsStayInUseAtOnce) {
  const char* texts[8];
  std::set<const char*> buffers;
  for (int i = 0; i < 8; ++i) {
    texts[i] = qoFormatMicroseconds(i);
    buffers.insert(texts[i]);
  }
  EXPECT_EQ(buffers.size(), 8u);
  // The texts are read after all eight calls, so a buffer reused too early would show a later
  // number.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(std::string(texts[i]), std::to_string(i) + ".0000 usec");
  }
  EXPECT_EQ(qoFormatMicroseconds(9), texts[0]) << "the ninth result reuses the first buffer";
}

TEST_F(QoTimerTest, AccumulatesTheTicksThatPassed) {
  QoTimer timer(10);
  EXPECT_EQ(timer.microseconds(), 10);
  gTicks += 2500;  // 2.5 microseconds at 1000 ticks per microsecond
  timer.accumulate();
  EXPECT_DOUBLE_EQ(timer.microseconds(), 12.5);
  timer.accumulate();
  timer.accumulate();
  EXPECT_DOUBLE_EQ(timer.microseconds(), 12.5) << "no time passed";
  gTicks -= 1000;  // a counter that went back adds nothing but restarts the timer
  timer.accumulate();
  gTicks += 500;
  // The step back moved the timer's start to the lower count, so these 500 ticks add 0.5 to 12.5.
  timer.accumulate();
  EXPECT_DOUBLE_EQ(timer.microseconds(), 13);
}

TEST_F(QoTimerTest, RestartDropsTheRunningSpanAndTextAccumulates) {
  QoTimer timer;
  gTicks += 7000000;
  timer.restart();
  gTicks += 1500000;
  EXPECT_STREQ(timer.text(), "1.5000 msec");
  EXPECT_STREQ(timer.text(), "1.5000 msec");
  // Large tick spans convert exactly: 2^53 ticks are 2^53 / 1000 microseconds.
  gTicks += u64{1} << 53;
  timer.reset(0);
  gTicks += u64{1} << 53;
  timer.accumulate();
  EXPECT_DOUBLE_EQ(timer.microseconds(), static_cast<double>(u64{1} << 53) / 1000);
}

TEST(QoTimer, RunsOnTheMonotonicClock) {
  QoTimer timer;
  u64 start = qoTimerTicks();
  // Spins until the clock has moved, so the accumulated span cannot be zero.
  while (qoTimerTicks() == start) {
  }
  timer.accumulate();
  EXPECT_GT(timer.microseconds(), 0);
}
