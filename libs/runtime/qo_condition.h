// QoCondition: lets a thread sleep until another one tells it that something it waits
// for may have changed, with or without a time limit. It pairs with the QoMutex that
// guards that state, as the dispatcher's workers wait for accepted connections and its
// listeners for room in the queue.
//
//   QoLockScope scope(queueMutex);
//   while (queue.isEmpty()) {
//     if (!hasWork.waitFor(queueMutex, 1000)) ... a second without work: maybe retire
//   }
//   ... take the connection ...
//
//   // the producer, after adding under queueMutex:
//   hasWork.signal();
//
// The waiter releases the mutex while it sleeps and holds it again when the wait returns,
// whether it was signalled or timed out. Under the locking rule the caller may not have
// taken the mutex (locking is off while only one thread runs); the wait then leaves the
// mutex alone and just sleeps.
//
// A signal goes to a thread that is waiting at that moment, the one that has waited
// longest; with nobody waiting it does nothing and is not kept for a later waiter, so the
// waiter tests its state under the mutex before it waits, in a loop. A wait returns true
// only for a signal meant for it: there are no spurious wake-ups, and a waiter that times
// out at the moment a signal picks it either takes that signal (and returns true) or has
// left the queue before, so the signal goes to the next waiter and is never lost.
//
// Safe for any thread; the waiters queue in the waits' own stack frames, so waiting and
// signalling allocate nothing and never throw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_types.h"

class QoCondition {
 public:
  QoCondition() = default;
  // Nobody may still be waiting.
  ~QoCondition() = default;
  QoCondition(const QoCondition&) = delete;
  QoCondition& operator=(const QoCondition&) = delete;

  // Sleeps until signalled. The caller's hold on mutex is released meanwhile and
  // taken back before the return.
  void wait(QoMutex& mutex);
  // As wait, for at most milliseconds (0: only gives up the mutex and takes it back).
  // True when signalled, false when the time ran out.
  bool waitFor(QoMutex& mutex, u32 milliseconds);

  // Wakes the longest waiting thread; true when there was one.
  bool signal();
  // Wakes every thread waiting now; returns how many.
  u32 signalAll();

  // The number of threads waiting now (for idle counts and tests).
  u32 waiting() const;

 private:
  // One waiting thread, in its own stack frame, linked into the queue while it waits.
  struct Waiter {
    std::condition_variable mWake;
    Waiter* mPrevious = nullptr;
    Waiter* mNext = nullptr;
    bool mSignalled = false;
  };

  // Sleeps in the queue until signalled or until deadline (none when untimed).
  bool sleep(QoMutex& mutex, const std::chrono::steady_clock::time_point* deadline);
  void append(Waiter& waiter);
  void unlink(Waiter& waiter);
  // Unlinks the longest waiter, marks it signalled and wakes it; false when none.
  bool wakeFirst();

  mutable std::mutex mQueueLock;  // guards the queue; never held while taking a QoMutex
  Waiter* mFirst = nullptr;
  Waiter* mLast = nullptr;
  u32 mWaiting = 0;
};
