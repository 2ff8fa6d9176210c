#include "libs/runtime/qo_condition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <vector>

#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_thread.h"

namespace {

// Long enough that only a lost wake-up makes a wait run out, even under ThreadSanitizer
// on a busy machine; a wait that does is the fault these tests look for.
constexpr u32 kLostWakeUpMs = 60000;

// Every test starts and ends with locking off; the count is process-wide.
class QoConditionTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(qoMutexRefCount.load(), 0u); }
  void TearDown() override { EXPECT_EQ(qoMutexRefCount.load(), 0u); }
};

void waitUntilWaiting(const QoCondition& condition, u32 count) {
  while (condition.waiting() != count) {
    qoYield();
  }
}

TEST_F(QoConditionTest, TimedWaitRunsOutAfterItsTimeAndHoldsTheMutexAgain) {
  QoMutex mutex("condition");
  QoCondition condition;
  qoMutexAddRef();
  {
    QoLockScope scope(mutex);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(condition.waitFor(mutex, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_TRUE(mutex.isHeldByCaller());
    EXPECT_FALSE(condition.waitFor(mutex, 0));
    EXPECT_TRUE(mutex.isHeldByCaller());
    EXPECT_EQ(condition.waiting(), 0u);
  }
  EXPECT_FALSE(mutex.isLocked());
  qoMutexRelease();

  // With locking off the caller holds nothing, and the wait takes nothing.
  QoLockScope skipped(mutex);
  EXPECT_FALSE(condition.waitFor(mutex, 10));
  EXPECT_FALSE(mutex.isLocked());
}

struct Waiters {
  QoMutex mMutex{"waiters"};
  QoCondition mCondition;
  std::vector<u32> mWokenOrder;  // under mMutex
  std::atomic<u32> mNextIndex{0};
  std::atomic<u32> mSignalled{0};
};

u32 waitOnce(void* argument) {
  Waiters* waiters = static_cast<Waiters*>(argument);
  const u32 index = waiters->mNextIndex.fetch_add(1);
  QoLockScope scope(waiters->mMutex);
  if (waiters->mCondition.waitFor(waiters->mMutex, kLostWakeUpMs)) {
    waiters->mSignalled.fetch_add(1);
  }
  waiters->mWokenOrder.push_back(index);
  return 0;
}

u32 wokenCount(Waiters& waiters) {
  QoLockScope scope(waiters.mMutex);
  return static_cast<u32>(waiters.mWokenOrder.size());
}

TEST_F(QoConditionTest, SignalWakesTheLongestWaiterAloneAndSignalAllTheRest) {
  constexpr u32 kWaiters = 8;
  Waiters waiters;
  EXPECT_FALSE(waiters.mCondition.signal());
  EXPECT_EQ(waiters.mCondition.signalAll(), 0u);

  QoThread threads[kWaiters];
  for (u32 i = 0; i < kWaiters; ++i) {
    ASSERT_TRUE(threads[i].start(waitOnce, &waiters));
    waitUntilWaiting(waiters.mCondition, i + 1);  // queued in start order
  }

  EXPECT_TRUE(waiters.mCondition.signal());
  EXPECT_EQ(waiters.mCondition.waiting(), kWaiters - 1);
  while (wokenCount(waiters) != 1) {
    qoYield();
  }
  {
    QoLockScope scope(waiters.mMutex);
    EXPECT_EQ(waiters.mWokenOrder[0], 0u);
  }
  EXPECT_EQ(waiters.mCondition.waiting(), kWaiters - 1);

  EXPECT_EQ(waiters.mCondition.signalAll(), kWaiters - 1);
  for (QoThread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(waiters.mSignalled.load(), kWaiters);
  EXPECT_EQ(waiters.mCondition.waiting(), 0u);
}

// A signal with nobody waiting is not kept for a later waiter, and a waiter that timed out
// has left the queue: the next signal goes to one still waiting.
TEST_F(QoConditionTest, SignalsGoOnlyToThreadsWaitingNow) {
  Waiters waiters;
  EXPECT_FALSE(waiters.mCondition.signal());
  qoMutexAddRef();
  {
    QoLockScope scope(waiters.mMutex);
    EXPECT_FALSE(waiters.mCondition.waitFor(waiters.mMutex, 10));
  }
  QoThread thread;
  ASSERT_TRUE(thread.start(waitOnce, &waiters));
  waitUntilWaiting(waiters.mCondition, 1);
  EXPECT_TRUE(waiters.mCondition.signal());
  thread.join();
  EXPECT_EQ(waiters.mSignalled.load(), 1u);
  qoMutexRelease();
}

// Two threads hand a turn back and forth; every hand-over races the other's test of the
// turn against its sleep, so a wake-up lost in between stops the game.
constexpr u32 kRounds = 20000;

struct PingPong {
  QoMutex mMutex{"pingpong"};
  QoCondition mTurnChanged;
  u32 mTurn = 0;  // under mMutex: whose turn it is, 0 or 1
  u32 mLostWakeUps = 0;
  std::atomic<u32> mNextPlayer{0};
};

u32 play(void* argument) {
  PingPong* game = static_cast<PingPong*>(argument);
  const u32 me = game->mNextPlayer.fetch_add(1);
  for (u32 round = 0; round < kRounds; ++round) {
    QoLockScope scope(game->mMutex);
    while (game->mTurn != me) {
      if (!game->mTurnChanged.waitFor(game->mMutex, kLostWakeUpMs)) {
        ++game->mLostWakeUps;
        return 1;
      }
    }
    game->mTurn = 1 - me;
    game->mTurnChanged.signal();
  }
  return 0;
}

TEST_F(QoConditionTest, HandOverBackAndForthLosesNoWakeUp) {
  PingPong game;
  QoThread players[2];
  for (QoThread& player : players) {
    ASSERT_TRUE(player.start(play, &game));
  }
  EXPECT_EQ(players[0].join(), 0u);
  EXPECT_EQ(players[1].join(), 0u);
  EXPECT_EQ(game.mLostWakeUps, 0u);
}

// The moment a waiter lets go of the mutex it is already queued, so a signaller that takes
// the mutex at once always finds it. The signaller here spins for the mutex to be the
// first in, again and again.
constexpr u32 kReleases = 2000;

struct Release {
  QoMutex mMutex{"release"};
  QoCondition mCondition;
  std::atomic<u32> mRound{0};
  bool mWoken = false;  // under mMutex
};

u32 waitEveryRound(void* argument) {
  Release* release = static_cast<Release*>(argument);
  for (u32 round = 1; round <= kReleases; ++round) {
    QoLockScope scope(release->mMutex);
    release->mRound.store(round);
    while (!release->mWoken) {
      if (!release->mCondition.waitFor(release->mMutex, kLostWakeUpMs)) {
        return 1;
      }
    }
    release->mWoken = false;
  }
  return 0;
}

TEST_F(QoConditionTest, WaiterIsQueuedBeforeItReleasesTheMutex) {
  Release release;
  QoThread waiter;
  ASSERT_TRUE(waiter.start(waitEveryRound, &release));
  u32 missed = 0;
  for (u32 round = 1; round <= kReleases; ++round) {
    while (release.mRound.load() != round || !release.mMutex.tryLock()) {
    }
    if (!release.mCondition.signal()) {
      ++missed;
      while (!release.mCondition.signal()) {
      }
    }
    release.mWoken = true;
    release.mMutex.unlock();
  }
  EXPECT_EQ(waiter.join(), 0u);
  EXPECT_EQ(missed, 0u);
}

// A bounded queue between producers and consumers, as the dispatcher's connection queue
// will be: every item arrives exactly once while some consumers sleep without a limit and
// others time out every millisecond, so timeouts keep racing the signals meant for them.
constexpr u32 kProducers = 4;
constexpr u32 kConsumers = 4;
constexpr u32 kItemsPerProducer = 5000;
constexpr u32 kItems = kProducers * kItemsPerProducer;
constexpr size_t kCapacity = 4;

struct Queue {
  QoMutex mMutex{"queue"};
  QoCondition mNotEmpty;
  QoCondition mNotFull;
  // Under mMutex: the waiting items, how often each item was taken, and how many were.
  std::deque<u32> mItems;
  std::vector<u32> mTimesTaken = std::vector<u32>(kItems, 0);
  u32 mTaken = 0;
  std::atomic<u32> mNextProducer{0};
  std::atomic<u32> mNextConsumer{0};
};

u32 produce(void* argument) {
  Queue* queue = static_cast<Queue*>(argument);
  const u32 first = queue->mNextProducer.fetch_add(1) * kItemsPerProducer;
  for (u32 item = first; item < first + kItemsPerProducer; ++item) {
    QoLockScope scope(queue->mMutex);
    while (queue->mItems.size() == kCapacity) {
      queue->mNotFull.wait(queue->mMutex);
    }
    queue->mItems.push_back(item);
    queue->mNotEmpty.signal();
  }
  return 0;
}

u32 consume(void* argument) {
  Queue* queue = static_cast<Queue*>(argument);
  const bool timed = queue->mNextConsumer.fetch_add(1) % 2 == 0;
  QoLockScope scope(queue->mMutex);
  while (queue->mTaken < kItems) {
    if (queue->mItems.empty()) {
      if (timed) {
        queue->mNotEmpty.waitFor(queue->mMutex, 1);
      } else {
        queue->mNotEmpty.wait(queue->mMutex);
      }
      continue;
    }
    ++queue->mTimesTaken[queue->mItems.front()];
    queue->mItems.pop_front();
    queue->mNotFull.signal();
    if (++queue->mTaken == kItems) {
      queue->mNotEmpty.signalAll();  // the untimed consumers would sleep for ever
    }
  }
  return 0;
}

TEST_F(QoConditionTest, BoundedQueueHandsOverEveryItemOnce) {
  Queue queue;
  QoThread consumers[kConsumers];
  QoThread producers[kProducers];
  for (QoThread& consumer : consumers) {
    ASSERT_TRUE(consumer.start(consume, &queue));
  }
  for (QoThread& producer : producers) {
    ASSERT_TRUE(producer.start(produce, &queue));
  }
  for (QoThread& producer : producers) {
    producer.join();
  }
  for (QoThread& consumer : consumers) {
    consumer.join();
  }
  EXPECT_EQ(queue.mTaken, kItems);
  EXPECT_TRUE(queue.mItems.empty());
  for (u32 item = 0; item < kItems; ++item) {
    ASSERT_EQ(queue.mTimesTaken[item], 1u) << "item " << item;
  }
  EXPECT_EQ(queue.mNotEmpty.waiting(), 0u);
  EXPECT_EQ(queue.mNotFull.waiting(), 0u);
}

}  // namespace
