/*
 * Tests that a mount watch becomes ready when the mount table changes and goes quiet once the
 * change is taken. The fixture runs it on a fake table, which is edited as a file. A last test
 * uses the real table inside a forked child, whose exit code carries the result back to the
 * parent.
 */
#include "libs/platform/qop_mount_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "support/fake_system_tree.h"

namespace {

// Whether the watch's descriptor is ready now.
bool ready(const QopMountWatch& watch) {
  // With a timeout of 0, poll returns at once. Both 0 and an error count as not ready, and a
  // closed watch, whose descriptor is -1, is ignored by poll.
  pollfd entry = {watch.descriptor(), watch.pollEvents(), 0};
  return poll(&entry, 1, 0) == 1;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class QopMountWatchTest : public ::testing::Test {
 protected:
  std::string table() const { return tree.root() + "/proc/self/mountinfo"; }

  FakeSystemTree tree;
  ScopedTestRoot use{tree};
  QopMountWatch watch;
};

TEST_F(QopMountWatchTest, AFakeMountTableIsWatchedForRewrites) {
  ASSERT_TRUE(watch.open());
  EXPECT_FALSE(ready(watch));

  struct Case {
    const char* what;
    std::function<void()> edit;
    bool changed;
  };
  // A neighbouring file wakes the descriptor as well, so being ready does not prove a change:
  // takeChange() must drain the event and answer false.
  const Case cases[] = {
      {"renamed over", [&] { tree.mountPseudo(0, 22, "/proc", "proc"); }, true},
      {"rewritten in place", [&] { writeText(table(), ""); }, true},
      {"another file beside it", [&] { writeText(tree.root() + "/proc/self/status", "x"); }, false},
  };
  for (const Case& c : cases) {
    c.edit();
    EXPECT_TRUE(ready(watch)) << c.what;
    EXPECT_EQ(watch.takeChange(), c.changed) << c.what;
    EXPECT_FALSE(ready(watch)) << c.what << ": consumed";
  }
}

TEST_F(QopMountWatchTest, OpeningNeedsTheMountTable) {
  tree.removeMountTable();
  errno = 0;
  EXPECT_FALSE(watch.open());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(watch.isOpen());
  EXPECT_EQ(watch.descriptor(), -1);

  tree.mountPseudo(0, 22, "/proc", "proc");  // writes the table again
  EXPECT_TRUE(watch.open());
  watch.close();
  EXPECT_FALSE(watch.isOpen());
}

// The real mount table, in a mount namespace of our own so that the mount we make is
// seen by nobody else. Runs in a child, which alone may enter new namespaces.
TEST(QopMountWatchSystemTest, TheRealMountTableReportsAMount) {
  // With the variable set, the watch would follow a fake tree instead of the real table.
  ASSERT_EQ(std::getenv("QUILLET_TEST_ROOT"), nullptr);
  TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through _exit, so it never runs the parent's destructors or the rest of
  // the test program. Code 77 means that the system refused.
  if (child == 0) {
    // Read before unshare, because in a new user namespace without a mapping these calls return
    // the overflow ids.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      _exit(77);
    }
    // Must precede gid_map: the kernel lets an unprivileged process write that map only after
    // setgroups is denied.
    writeText("/proc/self/setgroups", "deny");
    writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    QopMountWatch watch;
    if (!watch.open() || ready(watch)) {
      _exit(1);
    }
    // Needs no unmount, as the namespace ends with the child.
    if (mount("none", dir.path().c_str(), "tmpfs", 0, nullptr) != 0) {
      _exit(77);
    }
    bool reported = ready(watch) && watch.takeChange();
    _exit(reported && !ready(watch) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) {
    // Refused by the system, or by a process with threads (a sanitizer's own).
    GTEST_SKIP() << "cannot enter new user and mount namespaces here";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a change before any; 2: the mount not reported once";
}

}  // namespace
