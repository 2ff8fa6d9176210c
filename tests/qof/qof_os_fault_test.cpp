/*
 * Checks the switchboard that makes chosen system calls fail on purpose. A fault is set for a
 * call, an error number, a count and the end of a path, and each firing sets errno and uses up one
 * of the count.
 */
#include "libs/qof/src/posix/qof_os_fault.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

class QofOsFault : public testing::Test {
 protected:
  // Faults outlive a single test, so they are cleared on both sides of each one.
  QofOsFault() { qofClearOsFaults(); }
  ~QofOsFault() override { qofClearOsFaults(); }
};

TEST_F(QofOsFault, AFaultFiresForItsCallAndPathAsOftenAsSet) {
  EXPECT_FALSE(qofOsFaultsActive());
  // The path is compared as an ending: "/dst" fits "a/dst" but not "a/dst2".
  qofSetOsFault(QOF_OS_COPY, EBUSY, 2, "/dst");
  EXPECT_TRUE(qofOsFaultsActive());
  EXPECT_FALSE(qofOsFaultFires(QOF_OS_MOVE, "a/dst")) << "another call";
  EXPECT_FALSE(qofOsFaultFires(QOF_OS_COPY, "a/dst2")) << "another path";
  EXPECT_FALSE(qofOsFaultFires(QOF_OS_COPY, nullptr));
  errno = 0;
  EXPECT_TRUE(qofOsFaultFires(QOF_OS_COPY, "a/dst"));
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(qofOsFaultRemaining(QOF_OS_COPY, "/dst"), 1u);
  EXPECT_TRUE(qofOsFaultFires(QOF_OS_COPY, "/dst"));
  EXPECT_FALSE(qofOsFaultFires(QOF_OS_COPY, "/dst")) << "used up";
  EXPECT_EQ(qofOsFaultRemaining(QOF_OS_COPY, "/dst"), 0u);

  // Set again: replaced, not added.
  qofSetOsFault(QOF_OS_COPY, EIO, QO_NONE, "/dst");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(qofOsFaultFires(QOF_OS_COPY, "/dst"));
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(qofOsFaultRemaining(QOF_OS_COPY, "/dst"), QO_NONE);
  EXPECT_EQ(qofOsFaultRemaining(QOF_OS_COPY), 0u) << "the any-path fault is another one";

  // Without a count or a path the fault keeps firing, for a null path as well.
  qofSetOsFault(QOF_OS_STAT, ENOENT);
  EXPECT_TRUE(qofOsFaultFires(QOF_OS_STAT, "anything"));
  EXPECT_TRUE(qofOsFaultFires(QOF_OS_STAT, nullptr));

  qofSetHiddenForTest("/.cache");
  EXPECT_TRUE(qofHiddenForTest("home/.cache"));
  EXPECT_FALSE(qofHiddenForTest("home/.cache/x"));

  // Clears the hidden marks along with the faults.
  qofClearOsFaults();
  EXPECT_FALSE(qofOsFaultsActive());
  EXPECT_FALSE(qofOsFaultFires(QOF_OS_STAT, "anything"));
  EXPECT_FALSE(qofHiddenForTest("home/.cache"));
}

}  // namespace
