/*
 * Tests process listing, opening, inspection and termination against real processes, mostly copies
 * of /bin/sleep started as children. Snapshots are flattened into id and name pairs, in which the
 * tests look up a child by its id. Fault switches force single calls to fail, and each switch is
 * turned off again so that the following calls work.
 */
#include "libs/platform/qop_process.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "libs/platform/qop_fault.h"
#include "support/child_process.h"

namespace {

struct Listed {
  u32 id;
  std::string name;
};

// A failed snapshot gives an empty list, which nameOf() then reports as "(not listed)".
std::vector<Listed> snapshotEntries() {
  std::vector<Listed> entries;
  QopProcessSnapshot* snapshot = qopCreateProcessSnapshot();
  if (snapshot == nullptr) {
    return entries;
  }
  QopProcessEntry entry;
  for (bool more = qopProcessFirst(snapshot, entry); more; more = qopProcessNext(snapshot, entry)) {
    entries.push_back({entry.mId, entry.mImageName});
  }
  qopCloseProcessSnapshot(snapshot);
  return entries;
}

std::string nameOf(u32 id) {
  for (const Listed& entry : snapshotEntries()) {
    if (entry.id == id) {
      return entry.name;
    }
  }
  return "(not listed)";
}

// The process id keeps test programs that run at the same time apart. Within one program the same
// stem gives the same name, so a test may call this again for the expected value.
std::string uniqueName(const char* stem) {
  return std::string(stem) + "-" + std::to_string(getpid());
}

TEST(QopProcess, SnapshotListsProcessesByExecutableNameInIdOrder) {
  std::vector<Listed> entries = snapshotEntries();
  ASSERT_FALSE(entries.empty());
  for (size_t i = 1; i < entries.size(); ++i) {
    EXPECT_LT(entries[i - 1].id, entries[i].id);
  }
  // This is the file name of the test program itself, so renaming its build target means changing
  // this text.
  EXPECT_EQ(nameOf(qopCurrentProcessId()), "platform_tests");
  EXPECT_EQ(qopCurrentProcessId(), static_cast<u32>(getpid()));
}

// The name comes from the executable itself, not from what the process calls itself,
// and a binary deleted while it runs keeps its name.
TEST(QopProcess, ImageNameIsTheExecutablesBaseName) {
  TempDir dir;
  std::string standIn = dir.copyOf("/bin/sleep", uniqueName("qop-name"));
  ChildProcess child({standIn, "1000"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(nameOf(child.pid()), uniqueName("qop-name"));
  // Linux now adds " (deleted)" to the target of the process's exe link, and that suffix must not
  // reach the name.
  ASSERT_EQ(unlink(standIn.c_str()), 0);
  EXPECT_EQ(nameOf(child.pid()), uniqueName("qop-name"));

  ChildOptions options;
  // The child claims another name in its argument list, but the file it executes still decides.
  options.argv0 = uniqueName("qop-name");
  ChildProcess pretender({"/bin/sleep", "1000"}, options);
  ASSERT_TRUE(pretender.started());
  EXPECT_EQ(nameOf(pretender.pid()), "sleep");
}

TEST(QopProcess, TerminateEndsTheProcessWithSignal9) {
  TempDir dir;
  ChildProcess child({dir.copyOf("/bin/sleep", uniqueName("qop-kill")), "1000"});
  QopProcess process;
  ASSERT_TRUE(qopOpenProcess(child.pid(), QOP_PROCESS_TERMINATE, process));
  // A process opened only for termination carries no right to read its priority.
  EXPECT_FALSE(qopGetPriorityClass(process));
  EXPECT_TRUE(qopTerminateProcess(process));
  qopCloseProcess(process);
  int status = child.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(QopProcess, InspectionGivesThePriority) {
  QopProcess process;
  ASSERT_TRUE(qopOpenProcess(qopCurrentProcessId(), QOP_PROCESS_ALL_ACCESS, process));
  EXPECT_TRUE(qopGetPriorityClass(process));
  EXPECT_EQ(process.mPriority, getpriority(PRIO_PROCESS, 0));
  qopCloseProcess(process);
}

TEST(QopProcess, AnEndedProcessCannotBeOpened) {
  ChildProcess child({"/bin/true"});
  // Reaps the child. Until then it would remain as a zombie that still holds its id.
  child.wait();
  QopProcess process;
  EXPECT_FALSE(qopOpenProcess(child.pid(), QOP_PROCESS_ALL_ACCESS, process));
  EXPECT_FALSE(qopOpenProcess(child.pid(), QOP_PROCESS_TERMINATE, process));
}

// Even root ends only processes of its own real user.
TEST(QopProcess, TerminationNeedsTheSameRealUser) {
  pid_t other = 1;
  struct stat init = {};
  // Without root, process 1 serves as the process of another user. The test is skipped when it
  // cannot be examined or belongs to the caller.
  if (getuid() != 0 && (stat("/proc/1", &init) != 0 || init.st_uid == getuid())) {
    GTEST_SKIP() << "no process of another user to try";
  }
  if (getuid() == 0) {
    other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      // The user changes before the exec, so once the name reads "sleep" the process already
      // belongs to user 65534.
      if (setuid(65534) == 0) {
        execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  // Wait until the child runs as the other user.
  for (int tries = 0; tries < 1000 && nameOf(static_cast<u32>(other)) != "sleep" && other != 1; ++tries) {
    usleep(10000);
  }
  QopProcess process;
  errno = 0;
  EXPECT_FALSE(qopOpenProcess(static_cast<u32>(other), QOP_PROCESS_TERMINATE, process));
  EXPECT_EQ(errno, EPERM);
  if (other != 1) {
    EXPECT_TRUE(qopOpenProcess(static_cast<u32>(other), QOP_PROCESS_ALL_ACCESS, process));
    // Killed directly, since the layer has just refused to do it, and then reaped so that no
    // zombie stays behind.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
  }
}

TEST(QopProcess, FaultsMakeEachCallFail) {
  TempDir dir;
  ChildProcess child({dir.copyOf("/bin/sleep", uniqueName("qop-fault")), "1000"});
  u32 id = static_cast<u32>(child.pid());
  QopProcess process;

  qopSetFault("process-snapshot", true);
  EXPECT_EQ(qopCreateProcessSnapshot(), nullptr);
  qopSetFault("process-snapshot", false);

  QopProcessSnapshot* snapshot = qopCreateProcessSnapshot();
  ASSERT_NE(snapshot, nullptr);
  QopProcessEntry entry;
  qopSetFault("process-first", true);
  EXPECT_FALSE(qopProcessFirst(snapshot, entry));
  qopSetFault("process-first", false);
  EXPECT_TRUE(qopProcessFirst(snapshot, entry));
  qopCloseProcessSnapshot(snapshot);

  qopSetFault("process-open", true);
  EXPECT_FALSE(qopOpenProcess(id, QOP_PROCESS_ALL_ACCESS, process));
  // The fault affects only the opening for inspection; an opening for termination has its own
  // switch, tried further down.
  EXPECT_TRUE(qopOpenProcess(id, QOP_PROCESS_TERMINATE, process));
  qopCloseProcess(process);
  qopSetFault("process-open", false);

  ASSERT_TRUE(qopOpenProcess(id, QOP_PROCESS_ALL_ACCESS, process));
  qopSetFault("process-priority", true);
  EXPECT_FALSE(qopGetPriorityClass(process));
  qopSetFault("process-priority", false);
  EXPECT_TRUE(qopGetPriorityClass(process));
  qopCloseProcess(process);

  qopSetFault("process-open-terminate", true);
  errno = 0;
  EXPECT_FALSE(qopOpenProcess(id, QOP_PROCESS_TERMINATE, process));
  EXPECT_EQ(errno, EPERM);
  qopSetFault("process-open-terminate", false);

  ASSERT_TRUE(qopOpenProcess(id, QOP_PROCESS_TERMINATE, process));
  qopSetFault("process-terminate", true);
  EXPECT_FALSE(qopTerminateProcess(process));
  // The forced failure must come without the signal being sent, or the real termination below
  // would have nothing to end.
  EXPECT_TRUE(child.running());
  qopSetFault("process-terminate", false);
  EXPECT_TRUE(qopTerminateProcess(process));
  qopCloseProcess(process);
  EXPECT_EQ(WTERMSIG(child.wait()), SIGKILL);
}

TEST(QopProcess, ModuleFileNameIsTheExecutablePath) {
  char expected[PATH_MAX] = {};
  // readlink writes no terminator. Reading one byte less than the zeroed array holds leaves the
  // last zero in place.
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  char path[PATH_MAX];
  EXPECT_EQ(qopModuleFileName(path, sizeof path), std::strlen(expected));
  EXPECT_STREQ(path, expected);
  // Starts with text in it, so that the empty string afterwards proves the call cleared the buffer
  // when the path did not fit.
  char small[4] = "xyz";
  EXPECT_EQ(qopModuleFileName(small, sizeof small), 0u);
  EXPECT_STREQ(small, "");
}

}  // namespace
