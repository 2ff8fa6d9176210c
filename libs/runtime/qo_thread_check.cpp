#include "libs/runtime/qo_thread_check.h"

#include <cstdlib>

#include "libs/runtime/qo_sink_stream.h"

namespace {

// A number of each thread's own (never 0), drawn at its first check. Unlike an address
// of thread-local storage, it is never handed to a later thread once this one ends.
std::uintptr_t threadToken() {
  static std::atomic<std::uintptr_t> nextToken{1};
  static thread_local std::uintptr_t token = nextToken.fetch_add(1, std::memory_order_relaxed);
  return token;
}

}  // namespace

void QoThreadCheck::checkThread() {
  std::uintptr_t caller = threadToken();
  std::uintptr_t owner = 0;
  if (mOwner.compare_exchange_strong(owner, caller, std::memory_order_relaxed) || owner == caller) {
    return;
  }
  qoErr << mModule << " is main-thread only, but was used on a second thread\n";
  std::abort();
}
