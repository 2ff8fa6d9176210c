#include "libs/runtime/qo_mutex.h"

#include <sched.h>

std::atomic<u32> qoMutexRefCount{0};

namespace {
QoMutex refCountMutex;
}

void QoMutex::lock() {
  while (mLock.exchange(1) != 0) {
    sched_yield();
  }
}

bool QoMutex::tryLock() {
  return mLock.exchange(1) == 0;
}

void QoMutex::unlock() {
  mLock.exchange(0);
}

void QoMutex::reset() {
  mLock.store(0);
}

void qoMutexAddRef() {
  refCountMutex.lock();
  qoMutexRefCount.fetch_add(1);
  refCountMutex.unlock();
}

void qoMutexRelease() {
  refCountMutex.lock();
  if (qoMutexRefCount.load() > 0) {
    qoMutexRefCount.fetch_sub(1);
  }
  refCountMutex.unlock();
}

bool qoLockIfUsed(QoMutex& mutex) {
  if (qoMutexRefCount.load() == 0) {
    return false;
  }
  mutex.lock();
  return true;
}

bool qoTryLockIfUsed(QoMutex& mutex, bool& taken) {
  taken = false;
  if (qoMutexRefCount.load() == 0) {
    return true;
  }
  taken = mutex.tryLock();
  return taken;
}

void qoUnlockIfTaken(QoMutex& mutex, bool taken) {
  if (taken) {
    mutex.unlock();
  }
}
