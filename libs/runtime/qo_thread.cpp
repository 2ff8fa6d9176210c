#include "libs/runtime/qo_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sleep.h"

QoThreadCreateFn qoThreadCreate = pthread_create;

namespace {

// Handed to the new thread, which frees it.
struct StartRecord {
  QoThreadFn mFunction;
  void* mArgument;
  std::atomic<pid_t>* mTid;  // written once, before start returns
};

void* trampoline(void* argument) {
  StartRecord* record = static_cast<StartRecord*>(argument);
  record->mTid->store(gettid());
  u32 code = record->mFunction(record->mArgument);
  qoMemFree(record);
  qoMutexRelease();
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(code));
}

}  // namespace

int qoThreadNiceForLevel(u32 level) {
  switch (level) {
    case 0:
      return 1;
    case 1:
      return 0;
    case 2:
      return -1;
    default:
      break;
  }
  i64 nice = -static_cast<i64>(static_cast<i32>(level));
  if (nice < -20) {
    return -20;
  }
  return nice > 19 ? 19 : static_cast<int>(nice);
}

QoThread::~QoThread() {
  detach();
}

bool QoThread::start(QoThreadFn function, void* argument) {
  if (mValid) {
    return false;
  }
  // Raised before the thread exists, so it never runs while locking is still off.
  qoMutexAddRef();
  StartRecord* record = static_cast<StartRecord*>(qoMemAlloc(sizeof(StartRecord)));
  *record = StartRecord{function, argument, &mTid};
  mTid.store(0);
  if (qoThreadCreate(&mHandle, nullptr, trampoline, record) != 0) {
    qoMemFree(record);
    qoMutexRelease();
    return false;
  }
  mValid = true;
  // The thread touches this object only to publish its id; wait for that, so the
  // object may be destroyed as soon as start returns.
  while (mTid.load() == 0) {
    qoYield();
  }
  return true;
}

u32 QoThread::join() {
  if (!mValid) {
    return 0;
  }
  void* result = nullptr;
  pthread_join(mHandle, &result);
  mValid = false;
  return static_cast<u32>(reinterpret_cast<std::uintptr_t>(result));
}

bool QoThread::detach() {
  if (mValid) {
    pthread_detach(mHandle);
    mValid = false;
  }
  return true;
}

bool QoThread::setPriority(u32 level) {
  if (!mValid) {
    return false;
  }
  return setpriority(PRIO_PROCESS, static_cast<id_t>(mTid.load()), qoThreadNiceForLevel(level)) == 0;
}

bool QoThread::setAffinity(u32 processorMask) {
  if (!mValid) {
    return false;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (u32 cpu = 0; cpu < 32; ++cpu) {
    if (processorMask & (1u << cpu)) {
      CPU_SET(cpu, &set);
    }
  }
  return pthread_setaffinity_np(mHandle, sizeof(set), &set) == 0;
}
