#include "libs/runtime/qo_thread_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/runtime/qo_capture_sink.h"

namespace {

void checkOnAnotherThread(QoThreadCheck& check) { std::thread([&check] { check.check(); }).join(); }

// Whichever thread checks first owns the module, the thread of the test or a worker that
// has ended since: any other thread is refused.
TEST(QoThreadCheckTest, ASecondThreadAbortsInADebugBuildOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  QoThreadCheck mainFirst("Main-first module");
  mainFirst.check();
  mainFirst.check();
  QoThreadCheck workerFirst("Worker-first module");
  checkOnAnotherThread(workerFirst);
  if constexpr (kQoThreadChecks) {
    EXPECT_DEATH(checkOnAnotherThread(mainFirst),
                 "^Main-first module is main-thread only, but was used on a second thread\n$");
    EXPECT_DEATH(workerFirst.check(), "^Worker-first module is main-thread only, but was used on a second thread\n$");
  } else {
    QoCaptureSink reports(qoErr);
    checkOnAnotherThread(mainFirst);
    workerFirst.check();
    EXPECT_EQ(reports.text(), "");
  }
}

}  // namespace
