// QoMutex: a named, non-recursive spin lock, and the process-wide lock-user count.
// Locking is switched off while qoMutexRefCount is 0 (nobody has declared that more
// than one thread may touch shared state). Callers go through qoLockIfUsed and
// qoUnlockIfTaken, which pair the lock and the unlock by the decision made at lock
// time, so a count that changes in between can neither leave a lock taken nor release
// one the caller never took.
//
//   bool taken = qoLockIfUsed(mutex);
//   ... critical section ...
//   qoUnlockIfTaken(mutex, taken);
#pragma once

#include <atomic>

#include "libs/runtime/qo_types.h"

class QoMutex {
 public:
  // Constant-initialised, so a global mutex is usable by any static initialiser.
  constexpr explicit QoMutex(const char* name = nullptr) : mLock(0), mName(name) {}

  // Spins until the lock is taken, yielding the processor after every failed try.
  void lock();
  // One try; true when the lock was taken.
  bool tryLock();
  void unlock();
  // Forces the lock free (destructors, exit).
  void reset();

  const char* name() const { return mName; }
  bool isLocked() const { return mLock.load() != 0; }

 private:
  std::atomic<u32> mLock;
  const char* mName;
};

// The number of declared lock users: running threads, the sound player, request handlers.
extern std::atomic<u32> qoMutexRefCount;

// Raise and lower the lock-user count (never below 0).
void qoMutexAddRef();
void qoMutexRelease();

// Takes the mutex when locking is in use; returns whether it was taken.
bool qoLockIfUsed(QoMutex& mutex);
// A tryLock under the same rule: true when taken or when locking is off (taken tells which).
bool qoTryLockIfUsed(QoMutex& mutex, bool& taken);
// Releases the mutex when the matching lock call took it.
void qoUnlockIfTaken(QoMutex& mutex, bool taken);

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
