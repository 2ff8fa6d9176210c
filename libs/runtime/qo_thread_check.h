// QoThreadCheck: the debug build's guard of a module that is main-thread only, such as
// the DL database, the DL root stack and the DL parser, which take no lock and would be
// corrupted quietly by a second thread. The module keeps one check and calls it at the
// top of each operation that changes its state:
//
//   constinit QoThreadCheck rootStackThread("DL root stack");
//   void dlPushRoot(DlAtom* root) {
//     rootStackThread.check();
//     ...
//
// In a debug build (NDEBUG not defined) the first check records the calling thread, and
// a check on any other thread writes "<module> is main-thread only, but was used on a
// second thread\n" to qoErr and aborts the program. Where NDEBUG is defined the check is
// empty and costs nothing. The check itself may run on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#ifdef NDEBUG
inline constexpr bool kQoThreadChecks = false;
#else
inline constexpr bool kQoThreadChecks = true;
#endif

class QoThreadCheck {
 public:
  // module names the guarded module in the report; a text that lives as long as the check.
  explicit constexpr QoThreadCheck(const char* module) : mModule(module) {}
  QoThreadCheck(const QoThreadCheck&) = delete;
  QoThreadCheck& operator=(const QoThreadCheck&) = delete;

  void check() {
    if constexpr (kQoThreadChecks) {
      checkThread();
    }
  }

 private:
  void checkThread();

  const char* mModule;
  // The token of the thread that checked first; 0 before the first check.
  std::atomic<std::uintptr_t> mOwner{0};
};
