// QoMutex: a named, non-recursive spin lock, and the process-wide lock-user count.
//
// Locking is switched off while qoMutexRefCount is 0: nobody has declared that more
// than one thread may touch shared state (running QoThreads, the sound player and the
// web server's request handlers raise it). Callers never test the count themselves;
// they go through qoLockIfUsed / qoTryLockIfUsed and qoUnlockIfTaken, which pair the
// unlock with the decision made at lock time. A count that changes in between can
// therefore neither leave a lock taken nor release a lock the caller never took, and
// the unlock also checks that the caller is still the recorded owner, so a lock that
// was reset and taken by another thread in the meantime stays with that thread.
//
//   bool taken = qoLockIfUsed(mutex);
//   ... critical section ...
//   qoUnlockIfTaken(mutex, taken);
//
// or, for a block: { QoLockScope scope(mutex); ... }
//
// The lock is a plain atomic exchange with sequentially consistent ordering in a loop
// that yields after every failed try: no fairness, no time-out. A thread that locks a
// mutex it already holds spins for ever. The uncontended lock and the unlock are inline:
// the symbol table takes this lock on every lookup once threads run.
#pragma once

#include <atomic>
#include <cstdint>

#include "libs/runtime/qo_types.h"

class QoMutex {
 public:
  // Constant-initialised, so a global mutex is usable by any static initialiser.
  // The name (not copied) serves diagnostics only and may be null.
  constexpr explicit QoMutex(const char* name = nullptr) : mLock(0), mName(name), mOwner(0) {}
  QoMutex(const QoMutex&) = delete;
  QoMutex& operator=(const QoMutex&) = delete;

  // Spins until the lock is taken, yielding the processor after every failed try.
  void lock() {
    if (mLock.exchange(1) != 0) {
      waitForLock();
    }
    mOwner.store(callerToken(), std::memory_order_relaxed);
  }
  // One try; true when the lock was taken.
  bool tryLock();
  // Releases the lock, whoever holds it. The owner is cleared before the release, so it
  // can never overwrite the next owner's. A release store is all a spin lock's hand-back
  // needs: it orders every write of the holder before the lock reads free, and costs a
  // plain store where an exchange would lock the bus a second time.
  void unlock() {
    mOwner.store(0, std::memory_order_relaxed);
    mLock.store(0, std::memory_order_release);
  }
  // Forces the lock free without an exchange (destructors, exit).
  void reset();

  const char* name() const { return mName; }
  bool isLocked() const { return mLock.load() != 0; }
  // True when the calling thread took the lock and has not released it.
  bool isHeldByCaller() const { return mOwner.load(std::memory_order_relaxed) == callerToken(); }

 private:
  // A value unique to each live thread: the address of a thread-local byte.
  static std::uintptr_t callerToken() {
    static thread_local char token;
    return reinterpret_cast<std::uintptr_t>(&token);
  }
  // Spins, yielding, until the exchange finds the lock free.
  void waitForLock();

  std::atomic<u32> mLock;  // 0 free, 1 taken
  const char* mName;
  std::atomic<std::uintptr_t> mOwner;  // token of the holding thread, 0 when free
};

// The number of declared lock users. Read it only through the helpers below.
extern std::atomic<u32> qoMutexRefCount;

// Raise and lower the lock-user count under its own mutex, which is always taken
// and never held while another lock is taken. The count never goes below 0.
void qoMutexAddRef();
void qoMutexRelease();

// Takes the mutex when locking is in use; returns whether it was taken.
inline bool qoLockIfUsed(QoMutex& mutex) {
  if (qoMutexRefCount.load() == 0) {
    return false;
  }
  mutex.lock();
  return true;
}
// A tryLock under the same rule: true when taken or when locking is off (taken tells which).
bool qoTryLockIfUsed(QoMutex& mutex, bool& taken);
// Releases the mutex when the matching lock call took it and the caller still holds it.
inline void qoUnlockIfTaken(QoMutex& mutex, bool taken) {
  if (taken && mutex.isHeldByCaller()) {
    mutex.unlock();
  }
}

// Scoped form of the pair above.
class QoLockScope {
 public:
  explicit QoLockScope(QoMutex& mutex) : mMutex(mutex), mTaken(qoLockIfUsed(mutex)) {}
  ~QoLockScope() { qoUnlockIfTaken(mMutex, mTaken); }
  QoLockScope(const QoLockScope&) = delete;
  QoLockScope& operator=(const QoLockScope&) = delete;

 private:
  QoMutex& mMutex;
  bool mTaken;
};
