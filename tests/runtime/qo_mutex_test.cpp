#include "libs/runtime/qo_mutex.h"

#include <gtest/gtest.h>

#include <atomic>

#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_thread.h"

namespace {

// Every test starts and ends with locking off; the count is process-wide.
class QoMutexTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qoMutexRefCount.load(), 0u); }
  void TearDown() override { EXPECT_EQ(qoMutexRefCount.load(), 0u); }
};

TEST_F(QoMutexTest, RawOperationsExchangeTheLockWord) {
  QoMutex mutex("sndf");
  EXPECT_STREQ(mutex.name(), "sndf");
  EXPECT_TRUE(mutex.tryLock());
  EXPECT_TRUE(mutex.isLocked());
  EXPECT_TRUE(mutex.isHeldByCaller());
  EXPECT_FALSE(mutex.tryLock());
  mutex.unlock();
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_FALSE(mutex.isHeldByCaller());
  mutex.lock();
  mutex.reset();
  EXPECT_FALSE(mutex.isLocked());
  EXPECT_FALSE(mutex.isHeldByCaller());
}

TEST_F(QoMutexTest, CountZeroNeverTouchesTheLockWord) {
  QoMutex free;
  EXPECT_FALSE(qoLockIfUsed(free));
  EXPECT_FALSE(free.isLocked());
  bool taken = true;
  EXPECT_TRUE(qoTryLockIfUsed(free, taken));  // a skipped try counts as success
  EXPECT_FALSE(taken);
  EXPECT_FALSE(free.isLocked());

  // A lock held elsewhere is neither waited for nor released.
  QoMutex held;
  held.lock();
  EXPECT_FALSE(qoLockIfUsed(held));
  EXPECT_TRUE(qoTryLockIfUsed(held, taken));
  qoUnlockIfTaken(held, taken);
  { QoLockScope scope(held); }
  EXPECT_TRUE(held.isLocked());
  held.unlock();
}

TEST_F(QoMutexTest, AfterAddRefTheLockIsTaken) {
  QoMutex mutex;
  qoMutexAddRef();
  EXPECT_TRUE(qoLockIfUsed(mutex));
  EXPECT_TRUE(mutex.isLocked());
  bool taken = true;
  EXPECT_FALSE(qoTryLockIfUsed(mutex, taken));
  EXPECT_FALSE(taken);
  qoUnlockIfTaken(mutex, true);
  EXPECT_FALSE(mutex.isLocked());
  {
    QoLockScope scope(mutex);
    EXPECT_TRUE(mutex.isLocked());
  }
  EXPECT_FALSE(mutex.isLocked());
  qoMutexRelease();
}

TEST_F(QoMutexTest, CountChangeBetweenLockAndUnlockKeepsThePairing) {
  QoMutex mutex;

  // Taken while the count was up, released although it has dropped since.
  qoMutexAddRef();
  bool taken = qoLockIfUsed(mutex);
  qoMutexRelease();
  qoUnlockIfTaken(mutex, taken);
  EXPECT_FALSE(mutex.isLocked());

  // Skipped while the count was 0: the unlock leaves another holder's lock alone.
  mutex.lock();
  taken = qoLockIfUsed(mutex);
  qoMutexAddRef();
  qoUnlockIfTaken(mutex, taken);
  EXPECT_TRUE(mutex.isLocked());
  mutex.unlock();
  qoMutexRelease();
}

struct Holder {
  QoMutex* mMutex;
  std::atomic<int> mStage{0};  // 1: holding, 2: may release
};

u32 holdUntilTold(void* argument) {
  Holder* holder = static_cast<Holder*>(argument);
  bool taken = qoLockIfUsed(*holder->mMutex);
  holder->mStage.store(1);
  while (holder->mStage.load() != 2) {
    qoYield();
  }
  qoUnlockIfTaken(*holder->mMutex, taken);
  return taken ? 1 : 0;
}

TEST_F(QoMutexTest, UnlockAfterResetLeavesTheNewOwnersLock) {
  QoMutex mutex;
  qoMutexAddRef();
  bool taken = qoLockIfUsed(mutex);
  mutex.reset();

  Holder holder{&mutex};
  QoThread thread;
  ASSERT_TRUE(thread.start(holdUntilTold, &holder));
  while (holder.mStage.load() != 1) {
    qoYield();
  }
  qoUnlockIfTaken(mutex, taken);  // ours was reset: the other thread holds it now
  EXPECT_TRUE(mutex.isLocked());
  EXPECT_FALSE(mutex.isHeldByCaller());
  holder.mStage.store(2);
  EXPECT_EQ(thread.join(), 1u);
  EXPECT_FALSE(mutex.isLocked());
  qoMutexRelease();
}

TEST_F(QoMutexTest, ReleaseAtZeroStaysZero) {
  qoMutexRelease();
  EXPECT_EQ(qoMutexRefCount.load(), 0u);
  qoMutexAddRef();
  qoMutexAddRef();
  EXPECT_EQ(qoMutexRefCount.load(), 2u);
  qoMutexRelease();
  qoMutexRelease();
  qoMutexRelease();
  EXPECT_EQ(qoMutexRefCount.load(), 0u);
}

constexpr u32 kIncrements = 20000;

struct Counter {
  QoMutex mMutex{"counter"};
  u32 mValue = 0;  // deliberately not atomic: only the lock protects it
  std::atomic<bool> mGo{false};
};

u32 incrementMany(void* argument) {
  Counter* counter = static_cast<Counter*>(argument);
  while (!counter->mGo.load()) {
    qoYield();
  }
  for (u32 i = 0; i < kIncrements; ++i) {
    QoLockScope scope(counter->mMutex);
    counter->mValue = counter->mValue + 1;
  }
  return 0;
}

TEST_F(QoMutexTest, ContendedIncrementsLoseNoUpdate) {
  constexpr u32 kThreads = 8;
  Counter counter;
  QoThread threads[kThreads];
  for (QoThread& thread : threads) {
    ASSERT_TRUE(thread.start(incrementMany, &counter));
  }
  EXPECT_EQ(qoMutexRefCount.load(), kThreads);
  counter.mGo.store(true);
  // Half are joined, half detached: the count must come back either way.
  for (u32 i = 0; i < kThreads; ++i) {
    if (i % 2 == 0) {
      threads[i].join();
    } else {
      threads[i].detach();
    }
  }
  // Each thread lowers the count after its last increment, so a count back at 0 also
  // makes the detached threads' writes visible here.
  while (qoMutexRefCount.load() != 0) {
    qoYield();
  }
  EXPECT_EQ(counter.mValue, kThreads * kIncrements);
}

}  // namespace
