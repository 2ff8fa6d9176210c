/*
 * Starts threads through QoThread and checks what a caller relies on: join results, refused and
 * failed starts, priority, affinity, and the global qoMutexRefCount. That count is the shared
 * state: it is one higher while a started function runs and must be back at zero when a fixture
 * test ends. The thread functions spin on a Gate that lives on the test's stack, so a test that
 * started a thread opens the gate and then joins, or waits for the count to drop, before the Gate
 * goes away.
 */
#include "libs/runtime/qo_thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <atomic>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sleep.h"

namespace {

class QoThreadTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qoMutexRefCount.load(), 0u); }
  void TearDown() override { EXPECT_EQ(qoMutexRefCount.load(), 0u); }

  // Polls the count because a detached thread, or one whose QoThread is gone, can no longer be
  // joined. There is no time limit: a count that never arrives hangs the test.
  static void waitForCount(u32 count) {
    while (qoMutexRefCount.load() != count) {
      qoYield();
    }
  }
};

// A thread function that notes the count it runs under and waits to be let go.
struct Gate {
  std::atomic<u32> mCountSeen{QO_NONE};
  std::atomic<bool> mOpen{false};
  u32 mResult = 0;
};

u32 waitAtGate(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  // This store doubles as the start signal: the test waits for mCountSeen to leave QO_NONE before
  // it looks at the count itself.
  gate->mCountSeen.store(qoMutexRefCount.load());
  while (!gate->mOpen.load()) {
    qoYield();
  }
  return gate->mResult;
}

TEST_F(QoThreadTest, CountIsRaisedWhileTheFunctionRunsAndRestoredWithoutJoin) {
  Gate gate;
  QoThread thread;
  EXPECT_FALSE(thread.isValid());
  ASSERT_TRUE(thread.start(waitAtGate, &gate));
  EXPECT_TRUE(thread.isValid());
  while (gate.mCountSeen.load() == QO_NONE) {
    qoYield();
  }
  EXPECT_EQ(gate.mCountSeen.load(), 1u);
  EXPECT_EQ(qoMutexRefCount.load(), 1u);
  EXPECT_TRUE(thread.detach());
  EXPECT_FALSE(thread.isValid());
  gate.mOpen.store(true);
  waitForCount(0);
}

TEST_F(QoThreadTest, DestroyingARunningThreadLetsItFinishOnItsOwn) {
  Gate gate;
  {
    QoThread thread;
    ASSERT_TRUE(thread.start(waitAtGate, &gate));
  }
  // The gate is declared outside the inner block because the thread still reads it after its
  // QoThread has been destroyed.
  gate.mOpen.store(true);
  waitForCount(0);
}

TEST_F(QoThreadTest, JoinReturnsTheFunctionsResult) {
  // Zero, the top bit and all ones are included so that a result narrowed on its way through join
  // would show.
  for (u32 result : {0u, 7u, 0x80000000u, QO_NONE}) {
    Gate gate;
    gate.mResult = result;
    gate.mOpen.store(true);
    QoThread thread;
    ASSERT_TRUE(thread.start(waitAtGate, &gate));
    EXPECT_EQ(thread.join(), result);
    EXPECT_FALSE(thread.isValid());
    EXPECT_EQ(thread.join(), 0u);  // no thread any more: nothing to wait for
  }
  waitForCount(0);
}

TEST_F(QoThreadTest, StartOnAnObjectWithAThreadIsRefused) {
  Gate gate;
  QoThread thread;
  ASSERT_TRUE(thread.start(waitAtGate, &gate));
  EXPECT_FALSE(thread.start(waitAtGate, &gate));
  EXPECT_EQ(qoMutexRefCount.load(), 1u);
  gate.mOpen.store(true);
  thread.join();
  waitForCount(0);
}

std::atomic<int> liveBlocks{0};

void* countingAlloc(u32 size) {
  liveBlocks.fetch_add(1);
  return ::operator new(size);
}

void countingFree(void* block) {
  if (block != nullptr) {
    liveBlocks.fetch_sub(1);
  }
  ::operator delete(block);
}

int refuseCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}

TEST_F(QoThreadTest, FailedStartRestoresCountAndMemory) {
  QoMemAllocFn savedAlloc = qoMemAlloc;
  QoMemFreeFn savedFree = qoMemFree;
  qoMemAlloc = countingAlloc;
  qoMemFree = countingFree;
  // With creation refused, whatever start allocated or counted beforehand must be undone. All
  // three hooks are put back before the final checks.
  qoThreadCreate = refuseCreate;
  Gate gate;
  QoThread thread;
  EXPECT_FALSE(thread.start(waitAtGate, &gate));
  qoThreadCreate = pthread_create;
  qoMemAlloc = savedAlloc;
  qoMemFree = savedFree;
  EXPECT_FALSE(thread.isValid());
  EXPECT_EQ(qoMutexRefCount.load(), 0u);
  EXPECT_EQ(liveBlocks.load(), 0);
  EXPECT_EQ(gate.mCountSeen.load(), QO_NONE);
}

TEST(QoThreadPriority, LevelsMapToNiceValues) {
  struct Case {
    u32 mLevel;
    int mNice;
  };
  // Levels above 2 are read as signed and negated: 0xFFFFFFF1 is -15 and gives 15, 100 gives -100
  // and stops at -20, 0xFFFFFF00 is -256 and stops at 19.
  const Case cases[] = {
      {0, 1},    {1, 0},           {2, -1},           // below normal, normal, above normal
      {15, -15}, {0xFFFFFFF1u, 15}, {3, -3},           // passed on: higher means more urgent
      {100, -20}, {0xFFFFFF00u, 19},                   // clamped to the nice range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qoThreadNiceForLevel(c.mLevel), c.mNice) << c.mLevel;
  }
}

u32 reportOwnNice(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  // Holding the thread here lets the test change its priority before it reads the value back.
  while (!gate->mOpen.load()) {
    qoYield();
  }
  return static_cast<u32>(getpriority(PRIO_PROCESS, 0));  // 0: the calling thread
}

TEST_F(QoThreadTest, PriorityAndAffinityReachTheThread) {
  Gate gate;
  QoThread thread;
  EXPECT_FALSE(thread.setPriority(1));
  EXPECT_FALSE(thread.setAffinity(1));
  ASSERT_TRUE(thread.start(reportOwnNice, &gate));

  // Below normal is nice 1, which needs no privilege unless we already run nicer than that.
  bool lowering = getpriority(PRIO_PROCESS, 0) <= 1;
  bool accepted = thread.setPriority(0);
  if (lowering) {
    EXPECT_TRUE(accepted);
  }

  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // The mask has 32 bits and the process may be barred from CPU 0, so the test looks for a CPU it
  // is allowed to use.
  u32 firstAllowed = 0;
  while (firstAllowed < 32 && !CPU_ISSET(firstAllowed, &allowed)) {
    ++firstAllowed;
  }
  if (firstAllowed < 32) {
    EXPECT_TRUE(thread.setAffinity(1u << firstAllowed));
  }
  EXPECT_FALSE(thread.setAffinity(0));

  gate.mOpen.store(true);
  u32 nice = thread.join();
  if (accepted) {
    EXPECT_EQ(static_cast<int>(nice), 1);
  }
  waitForCount(0);
}

}  // namespace
