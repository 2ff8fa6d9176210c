// The DL database, the root stack and the parser belong to the thread that first used
// them, the main thread: in a debug build, a worker that makes an atom, pushes a root or
// parses afterwards ends the program with a report.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_thread_check.h"
#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

class DlThreadCheckTest : public DlLeakCheck {};

void onAnotherThread(const std::function<void()>& work) { std::thread(work).join(); }

TEST_F(DlThreadCheckTest, MutatorsAndParsesOnAWorkerAbortInADebugBuild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* mReport;
    std::function<void()> mWork;
  };
  // The program's own first uses, all on the main thread.
  DlAtom root(DL_AGGREGATE);
  dlPushRoot(&root);
  dlPopRoot();
  dlParse("", QoSymbol("t.dl"));
  const Case cases[] = {
      {"DL database", [] { DlAtom(DL_ARRAY).release(); }},
      {"DL root stack", [&root] { dlPushRoot(&root); }},
      {"DL parser", [] { dlParse("", QoSymbol("t.dl")); }},
  };
  for (const Case& c : cases) {
    if constexpr (kQoThreadChecks) {
      EXPECT_DEATH(onAnotherThread(c.mWork),
                   std::string("^") + c.mReport + " is main-thread only, but was used on a second thread\n$");
    } else {
      QoCaptureSink reports(qoErr);
      onAnotherThread(c.mWork);
      EXPECT_EQ(reports.text(), "") << c.mReport;
    }
  }
  if constexpr (!kQoThreadChecks) {
    EXPECT_EQ(dlPopRoot(), &root);
  }
  root.release();
}

}  // namespace
