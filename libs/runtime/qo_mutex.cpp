#include "libs/runtime/qo_mutex.h"

#include "libs/runtime/qo_sleep.h"

std::atomic<u32> qoMutexRefCount{0};

namespace {

QoMutex refCountMutex;

// Frees the count's mutex when the process ends, in case a thread that was cut off
// by the exit still held it.
struct RefCountMutexReset {
  ~RefCountMutexReset() { refCountMutex.reset(); }
} refCountMutexReset;

}  // namespace

void QoMutex::waitForLock() {
  do {
    qoYield();
  } while (mLock.exchange(1) != 0);
}

bool QoMutex::tryLock() {
  if (mLock.exchange(1) != 0) {
    return false;
  }
  mOwner.store(callerToken(), std::memory_order_relaxed);
  return true;
}

void QoMutex::reset() {
  mOwner.store(0, std::memory_order_relaxed);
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

bool qoTryLockIfUsed(QoMutex& mutex, bool& taken) {
  taken = false;
  if (qoMutexRefCount.load() == 0) {
    return true;
  }
  taken = mutex.tryLock();
  return taken;
}
