#include "libs/runtime/qo_crash_report.h"

#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "libs/platform/qop_full_io.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_printf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stack_walker.h"

namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGILL, SIGFPE};

struct SignalName {
  int number;
  const char* name;
};

// Keyed by this platform's numbers (SIGABRT is 6 here).
constexpr SignalName kSignalNames[] = {
    {SIGABRT, "SIGABRT"}, {SIGSEGV, "SIGSEGV"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};

// Room for the handler's frames, the frame record, the formatting buffers and the
// demangler's tables.
constexpr size_t kSignalStackSize = 512 * 1024;
alignas(16) char signalStack[kSignalStackSize];

// A report that has not ended the process by then never will (a lock held by the
// faulting thread, a standard error nobody reads): the watchdog ends it.
constexpr unsigned kWatchdogSeconds = 5;

// The reporting thread (0: none yet), how often it entered the handler, and what the
// first entry saw and chose. Lock-free atomics, so a nested signal sees them whole.
std::atomic<pid_t> reportingThread{0};
std::atomic<int> handlerEntries{0};
std::atomic<int> firstSignal{0};
std::atomic<const void*> firstStart{nullptr};
std::atomic<bool> firstStartIsFault{false};
std::atomic<bool> firstWentThroughErr{false};

const char* signalName(int signal) {
  for (const SignalName& entry : kSignalNames) {
    if (entry.number == signal) {
      return entry.name;
    }
  }
  return nullptr;
}

// A standard error that takes nothing more loses the rest of the report: nothing else
// could show it.
void writeToStandardError(const char* data, size_t length) {
  qopWriteAll(STDERR_FILENO, data, length);
}

void writeLineDirect(const char* line, u32 length, void*) {
  writeToStandardError(line, length);
}

void writeLineToStream(const char* line, u32, void* context) {
  *static_cast<QoStream*>(context) << line;
}

void traceToStream(QoStream& stream, const void* start, bool startIsFault) {
  qoPrintf(stream, "stack trace:\n");
  QoStackWalker walker;
  walker.showCallstack(start, startIsFault, writeLineToStream, &stream);
}

void reportThroughErr(int signal) {
  const char* name = signalName(signal);
  if (name != nullptr) {
    qoPrintf(qoErr, "Caught signal %d (%s)\n", signal, name);
  } else {
    qoPrintf(qoErr, "Caught signal %d\n", signal);
  }
  traceToStream(qoErr, firstStart.load(), firstStartIsFault.load());
  qoErr.flush();
}

// The same texts, formatted in fixed buffers and written with write(2).
void reportDirect(int signal) {
  char line[64];
  const char* name = signalName(signal);
  int length = name != nullptr ? std::snprintf(line, sizeof(line), "Caught signal %d (%s)\n", signal, name)
                               : std::snprintf(line, sizeof(line), "Caught signal %d\n", signal);
  writeToStandardError(line, length > 0 ? static_cast<size_t>(length) : 0);
  const char header[] = "stack trace:\n";
  writeToStandardError(header, sizeof(header) - 1);
  QoStackWalker walker;
  walker.showCallstack(firstStart.load(), firstStartIsFault.load(), writeLineDirect, nullptr);
}

// While nobody has declared a second thread, qoErr takes no lock at all. Once locking
// is in use the faulting thread may be the one holding qoErr's write lock, which cannot
// be asked for its owner, so the report goes around the stream.
bool errIsSafe() {
  return qoErr.isOpen() && qoMutexRefCount.load() == 0;
}

void watchdogExpired(int) {
  _exit(firstSignal.load());
}

void startWatchdog() {
  struct sigaction action = {};
  action.sa_handler = watchdogExpired;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(kWatchdogSeconds);
}

[[noreturn]] void waitForTheEnd() {
  for (;;) {
    pause();
  }
}

// The first entry reports; a fault inside a report through qoErr leads to one more
// entry, which reports directly; any later one only ends the process.
[[noreturn]] void crash(int signal, const void* start, bool startIsFault) {
  pid_t self = gettid();
  pid_t reporter = 0;
  if (!reportingThread.compare_exchange_strong(reporter, self) && reporter != self) {
    waitForTheEnd();
  }
  int entry = handlerEntries.fetch_add(1);
  if (entry == 0) {
    firstSignal.store(signal);
    firstStart.store(start);
    firstStartIsFault.store(startIsFault);
    startWatchdog();
    firstWentThroughErr.store(errIsSafe());
    if (firstWentThroughErr.load()) {
      reportThroughErr(signal);
    } else {
      reportDirect(signal);
    }
  } else if (entry == 1 && firstWentThroughErr.load()) {
    reportDirect(firstSignal.load());
  }
  _exit(firstSignal.load());
}

// The trace starts at the interrupted instruction, which leaves out the handler's own
// frames and the kernel's signal trampoline.
void onCrashSignal(int signal, siginfo_t*, void* context) {
  const ucontext_t* interrupted = static_cast<const ucontext_t*>(context);
  const void* pc = reinterpret_cast<const void*>(interrupted->uc_mcontext.gregs[REG_RIP]);
  crash(signal, pc, true);
}

}  // namespace

void qoInstallSignalHandlers() {
  void* frames[1];
  backtrace(frames, 1);
  stack_t stack = {};
  stack.ss_sp = signalStack;
  stack.ss_size = sizeof(signalStack);
  sigaltstack(&stack, nullptr);
  // No SA_RESETHAND: with SA_NODEFER a fault inside the report re-enters the handler,
  // which then still ends the process with the first signal's number.
  struct sigaction action = {};
  action.sa_sigaction = onCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int signal : kCrashSignals) {
    sigaction(signal, &action, nullptr);
  }
}

void qoCrashHandler(int signal) {
  crash(signal, __builtin_return_address(0), false);
}

__attribute__((noinline)) void qoPrintStackTrace(QoStream& stream) {
  traceToStream(stream, __builtin_return_address(0), false);
}
