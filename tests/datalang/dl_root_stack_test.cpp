#include "libs/datalang/dl_root_stack.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

using DlRootStackTest = DlLeakCheck;

TEST_F(DlRootStackTest, PopsRestoreTheRootsInReverseOrder) {
  DlAtom first(DL_AGGREGATE);
  DlAtom second(DL_AGGREGATE);
  u32 depth = dlRootStack.count();
  dlPushRoot(&first);
  dlPushRoot(&second);
  EXPECT_EQ(dlCurrentRoot, &second);
  EXPECT_EQ(dlRootStack.count(), depth + 2);
  EXPECT_EQ(dlPopRoot(), &second);
  EXPECT_EQ(dlCurrentRoot, &first);
  EXPECT_EQ(dlPopRoot(), &first);
  EXPECT_EQ(dlCurrentRoot, &dlGlobalRoot);
  EXPECT_EQ(dlRootStack.count(), depth);
  first.release();
  second.release();
}

TEST_F(DlRootStackTest, PopWithoutPushFallsBackToTheGlobalRoot) {
  ASSERT_TRUE(dlRootStack.empty());
  DlAtom stray(DL_AGGREGATE);
  dlCurrentRoot = &stray;  // made current without a push
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  // Even with nothing pushed, a pop returns the root that was current, reports the empty stack and
  // resets to the global root.
  EXPECT_EQ(dlPopRoot(), &stray);
  EXPECT_EQ(dlCurrentRoot, &dlGlobalRoot);
  EXPECT_EQ(dlPopRoot(), &dlGlobalRoot);
  EXPECT_EQ(capture.text(),
            "DL root stack is empty: the global root is current\n"
            "DL root stack is empty: the global root is current\n");
  stray.release();
}

TEST_F(DlRootStackTest, ScopesRestoreTheRootsAndFollowTheHandle) {
  DlAtom* before = dlCurrentRoot;
  u32 depth = dlRootStack.count();
  DlOwnedAtom outer(DL_AGGREGATE);
  DlAtom inner(DL_AGGREGATE);
  {
    DlRootScope outerScope(outer);
    {
      DlRootScope innerScope(&inner);
      EXPECT_EQ(*dlCurrentRoot, inner);
    }
    EXPECT_EQ(*dlCurrentRoot, outer.atom());
    // A new atom for the pushed owner is current at once, as after a reload.
    outer.reset(DlAtom(DL_AGGREGATE));
    EXPECT_EQ(*dlCurrentRoot, outer.atom());
  }
  EXPECT_EQ(dlCurrentRoot, before);
  EXPECT_EQ(dlRootStack.count(), depth);
  inner.release();
}

}  // namespace
