#include "libs/platform/qop_close_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "libs/platform/qop_full_io.h"

namespace {

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::mutex installMutex;
int pipeEnds[2] = {-1, -1};
// What the handler reads: a lock-free value is safe to read inside a signal handler.
std::atomic<int> writeEnd{-1};
std::atomic<int> readEnd{-1};
std::atomic<bool> closeRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler stores the flag");

void onCloseSignal(int) {
  int saved = errno;
  closeRequested.store(true, std::memory_order_relaxed);
  int descriptor = writeEnd.load(std::memory_order_relaxed);
  if (descriptor >= 0) {
    char request = 1;
    // A full pipe already holds a pending request, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = write(descriptor, &request, 1);
  }
  errno = saved;
}

bool setHandlers(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kCloseSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool qopInstallCloseSignals() {
  std::lock_guard<std::mutex> guard(installMutex);
  if (readEnd.load() >= 0) {
    return true;
  }
  if (pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC) != 0) {
    return false;
  }
  writeEnd.store(pipeEnds[1]);
  if (!setHandlers(onCloseSignal)) {
    int error = errno;
    // A failure at the second signal leaves the first one handled, so the default action is
    // restored before the pipe is closed.
    setHandlers(SIG_DFL);
    writeEnd.store(-1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    errno = error;
    return false;
  }
  readEnd.store(pipeEnds[0]);
  return true;
}

int qopCloseSignalDescriptor() {
  return readEnd.load();
}

u32 qopTakeCloseSignals() {
  int descriptor = readEnd.load();
  if (descriptor < 0) {
    return 0;
  }
  u32 requests = 0;
  char bytes[64];
  // The pipe does not block: an empty one stops the read with EAGAIN.
  size_t got = 0;
  bool full = true;
  while (full) {
    full = qopReadAll(descriptor, bytes, sizeof bytes, got) && got == sizeof bytes;
    requests += static_cast<u32>(got);
  }
  return requests;
}

bool qopCloseRequested() {
  return closeRequested.load(std::memory_order_relaxed);
}

void qopForgetCloseRequest() {
  closeRequested.store(false, std::memory_order_relaxed);
}
