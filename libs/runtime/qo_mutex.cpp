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

// A value unique to each live thread: the address of a thread-local byte.
std::uintptr_t callerToken() {
  static thread_local char token;
  return reinterpret_cast<std::uintptr_t>(&token);
}

}  // namespace

void QoMutex::lock() {
  while (mLock.exchange(1) != 0) {
    qoYield();
  }
  mOwner.store(callerToken(), std::memory_order_relaxed);
}

bool QoMutex::tryLock() {
  if (mLock.exchange(1) != 0) {
    return false;
  }
  mOwner.store(callerToken(), std::memory_order_relaxed);
  return true;
}

// The owner is cleared before the release, so it can never overwrite the next owner's.
void QoMutex::unlock() {
  mOwner.store(0, std::memory_order_relaxed);
  mLock.exchange(0);
}

void QoMutex::reset() {
  mOwner.store(0, std::memory_order_relaxed);
  mLock.store(0);
}

bool QoMutex::isHeldByCaller() const {
  return mOwner.load(std::memory_order_relaxed) == callerToken();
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
  if (taken && mutex.isHeldByCaller()) {
    mutex.unlock();
  }
}
