#include "libs/runtime/qo_condition.h"

void QoCondition::wait(QoMutex& mutex) { sleep(mutex, nullptr); }

bool QoCondition::waitFor(QoMutex& mutex, u32 milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  return sleep(mutex, &deadline);
}

// The waiter joins the queue before it lets go of the caller's mutex, and the queue lock
// is held from there until the sleep begins: a signaller that changes the state under the
// mutex after that release finds the waiter queued, so its signal cannot fall between the
// caller's test and the sleep. The caller's mutex is taken back only after the queue lock
// is released, because a signaller may hold the mutex while it takes the queue lock.
bool QoCondition::sleep(QoMutex& mutex, const std::chrono::steady_clock::time_point* deadline) {
  const bool held = mutex.isHeldByCaller();
  Waiter waiter;
  bool signalled;
  {
    std::unique_lock<std::mutex> queue(mQueueLock);
    append(waiter);
    if (held) {
      mutex.unlock();
    }
    const auto isSignalled = [&waiter] { return waiter.mSignalled; };
    if (deadline == nullptr) {
      waiter.mWake.wait(queue, isSignalled);
    } else {
      waiter.mWake.wait_until(queue, *deadline, isSignalled);
    }
    signalled = waiter.mSignalled;
    if (!signalled) {
      unlink(waiter);
    }
  }
  if (held) {
    mutex.lock();
  }
  return signalled;
}

bool QoCondition::signal() {
  std::lock_guard<std::mutex> queue(mQueueLock);
  return wakeFirst();
}

u32 QoCondition::signalAll() {
  std::lock_guard<std::mutex> queue(mQueueLock);
  u32 woken = 0;
  while (wakeFirst()) {
    ++woken;
  }
  return woken;
}

u32 QoCondition::waiting() const {
  std::lock_guard<std::mutex> queue(mQueueLock);
  return mWaiting;
}

void QoCondition::append(Waiter& waiter) {
  waiter.mPrevious = mLast;
  if (mLast != nullptr) {
    mLast->mNext = &waiter;
  } else {
    mFirst = &waiter;
  }
  mLast = &waiter;
  ++mWaiting;
}

void QoCondition::unlink(Waiter& waiter) {
  if (waiter.mPrevious != nullptr) {
    waiter.mPrevious->mNext = waiter.mNext;
  } else {
    mFirst = waiter.mNext;
  }
  if (waiter.mNext != nullptr) {
    waiter.mNext->mPrevious = waiter.mPrevious;
  } else {
    mLast = waiter.mPrevious;
  }
  waiter.mPrevious = nullptr;
  waiter.mNext = nullptr;
  --mWaiting;
}

// The waiter is notified under the queue lock: once it sees its flag it returns and its
// frame, condition variable included, is gone, so nothing may touch it after the unlock.
bool QoCondition::wakeFirst() {
  Waiter* first = mFirst;
  if (first == nullptr) {
    return false;
  }
  unlink(*first);
  first->mSignalled = true;
  first->mWake.notify_one();
  return true;
}
