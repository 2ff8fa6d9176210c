// QoThread: the only way the system starts threads of its own. A started thread
// counts as a lock user (qoMutexRefCount) from just before it exists until its
// function has returned, so locking is on whenever a second thread of ours runs.
// The thread frees its own start record and lowers the count itself, whether or not
// anybody joins it.
//
//   u32 work(void* argument);
//   QoThread thread;
//   if (thread.start(work, &job)) {
//     u32 code = thread.join();   // work's result
//   }
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>

#include "libs/runtime/qo_types.h"

// The function a thread runs: one pointer-sized argument, a u32 exit code.
using QoThreadFn = u32 (*)(void* argument);

// How threads are created; tests replace it to make creation fail.
using QoThreadCreateFn = int (*)(pthread_t* handle, const pthread_attr_t* attributes,
                                 void* (*entry)(void*), void* argument);
extern QoThreadCreateFn qoThreadCreate;

// The nice value that setPriority gives a thread for level: 0 below normal (+1),
// 1 normal (0), 2 above normal (-1); any other value is a priority where higher
// means more urgent (read as signed, so 0xFFFFFFF1 is -15), negated and clamped
// to the nice range -20..19.
int qoThreadNiceForLevel(u32 level);

class QoThread {
 public:
  QoThread() = default;
  // A thread still held is detached: it runs on and cleans up after itself.
  ~QoThread();
  QoThread(const QoThread&) = delete;
  QoThread& operator=(const QoThread&) = delete;

  // Starts function(argument) on a new thread with the default stack size. False when
  // the system could not create the thread (or this object already holds one); the
  // count and the memory are then as before the call.
  bool start(QoThreadFn function, void* argument);
  // Waits without a time limit for the thread to end and returns its function's result;
  // afterwards there is no thread. Without a thread: 0, nothing done.
  u32 join();
  // Lets the thread run on unheld; afterwards there is no thread. True.
  bool detach();
  bool isValid() const { return mValid; }

  // Sets the thread's scheduling niceness (qoThreadNiceForLevel); true when the system
  // accepted it. Raising it above normal needs the privilege to do so.
  bool setPriority(u32 level);
  // Restricts the thread to the processors whose bits are set (processor 0 is bit 0);
  // true when the system accepted the mask (false for 0 or only absent processors).
  bool setAffinity(u32 processorMask);

 private:
  pthread_t mHandle{};
  bool mValid = false;
  // The kernel's id of the thread, which its niceness is set through; published by the
  // thread before start returns.
  std::atomic<pid_t> mTid{0};
};
