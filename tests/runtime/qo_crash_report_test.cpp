#include "libs/runtime/qo_crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"

// The crashing functions are exported and kept out of line, so the traces name them.
__attribute__((noinline)) void quilletCrashBySegfault(volatile int* target) {
  *target = 1;
  asm volatile("");
}

__attribute__((noinline)) void quilletCrashByAbort() {
  std::abort();
}

__attribute__((noinline)) void quilletCrashByTrap() {
  __builtin_trap();
}

// Never reached: the stack runs out long before.
volatile int quilletRecursionLimit = 1 << 30;

__attribute__((noinline)) int quilletCrashByRecursion(int depth) {
  if (depth == quilletRecursionLimit) {
    return 0;
  }
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return quilletCrashByRecursion(depth + 1) + frame[0];
}

namespace {

// The sanitizer build runs these tests too: the address sanitizer lets a program's own
// handler replace its SIGSEGV handler (its allow_user_segv_handler option, on by
// default), and the accesses below go to unmapped memory rather than to memory it
// watches.

// An address no mapping covers, but not null (which the sanitizer build checks itself).
volatile int* const kUnmapped = reinterpret_cast<volatile int*>(16);

std::string caught(int signal, const char* name) {
  return "Caught signal " + std::to_string(signal) + " \\(" + name + "\\)\nstack trace:\n";
}

// A frame line of this program naming function (a regular expression).
std::string frameLine(const char* function) {
  return std::string("  0x[0-9a-f]+\t\\(runtime_tests\\):\t\\(filename not available\\):\t") +
         function + "\n";
}

// ThreadSanitizer intercepts the crash signals itself and reports every allocation the
// demangler makes inside the handler, so these process-level checks run in the other builds.
class QoCrashReportDeathTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer owns the crash signals";
#endif
  }
};

TEST_F(QoCrashReportDeathTest, ReportsTheSignalAndEndsWithItsNumber) {
  struct SignalCase {
    int signal;
    const char* name;
    void (*fault)();
  };
  const SignalCase cases[] = {
      {SIGABRT, "SIGABRT", [] { quilletCrashByAbort(); }},
      {SIGSEGV, "SIGSEGV", [] { quilletCrashBySegfault(kUnmapped); }},
      {SIGILL, "SIGILL", [] { quilletCrashByTrap(); }},
      {SIGFPE, "SIGFPE", [] { raise(SIGFPE); }},
  };
  for (const SignalCase& c : cases) {
    EXPECT_EXIT(
        {
          qoInstallSignalHandlers();
          c.fault();
        },
        testing::ExitedWithCode(c.signal), "^" + caught(c.signal, c.name))
        << c.name;
  }
}

// The trace begins at the faulting function: the handler and the signal trampoline
// are left out.
TEST_F(QoCrashReportDeathTest, TraceBeginsAtTheFaultingFunction) {
  EXPECT_EXIT(
      {
        qoInstallSignalHandlers();
        quilletCrashBySegfault(kUnmapped);
      },
      testing::ExitedWithCode(SIGSEGV),
      "^" + caught(SIGSEGV, "SIGSEGV") + frameLine("quilletCrashBySegfault\\(int volatile\\*\\)"));
  EXPECT_EXIT(
      {
        qoInstallSignalHandlers();
        quilletCrashByAbort();
      },
      testing::ExitedWithCode(SIGABRT),
      "^" + caught(SIGABRT, "SIGABRT") + ".*" + frameLine("quilletCrashByAbort\\(\\)"));
}

TEST_F(QoCrashReportDeathTest, StackOverflowIsReportedFromTheSignalStack) {
  EXPECT_EXIT(
      {
        qoInstallSignalHandlers();
        quilletCrashByRecursion(0);
      },
      testing::ExitedWithCode(SIGSEGV),
      "^" + caught(SIGSEGV, "SIGSEGV") + frameLine("quilletCrashByRecursion\\(int\\)"));
}

TEST_F(QoCrashReportDeathTest, OtherSignalsShowOnlyTheirNumber) {
  EXPECT_EXIT(qoCrashHandler(SIGUSR1), testing::ExitedWithCode(SIGUSR1),
              "^Caught signal " + std::to_string(SIGUSR1) + "\nstack trace:\n  0x");
}

// Prefixes what qoErr hands it, so a test can see that a text went through qoErr.
class TaggingSink : public QoStreamSink {
 public:
  void write(const char* data, u32 length) override {
    ::write(STDERR_FILENO, "<err>", 5);
    ::write(STDERR_FILENO, data, length);
  }
  void flush() override {}
};

// Faults on every write: a crash inside qoErr itself.
class FaultingSink : public QoStreamSink {
 public:
  void write(const char*, u32) override { quilletCrashBySegfault(kUnmapped); }
  void flush() override {}
};

// Never returns from a write, like a sink waiting on a lock the faulting thread holds.
class StuckSink : public QoStreamSink {
 public:
  void write(const char*, u32) override {
    for (;;) {
      pause();
    }
  }
  void flush() override {}
};

TEST_F(QoCrashReportDeathTest, ReportGoesThroughQoErrWhileItCannotBeHeld) {
  static TaggingSink tagging;
  EXPECT_EXIT(
      {
        qoErr.addSink(tagging);
        qoInstallSignalHandlers();
        raise(SIGABRT);
      },
      testing::ExitedWithCode(SIGABRT), "<err>Caught signal 6 \\(SIGABRT\\)\n.*<err>stack trace:\n.*<err>  0x");
}

// With locking in use, the faulting thread may hold qoErr's write lock (here it does,
// inside a sink): the report goes straight to standard error instead of waiting.
TEST_F(QoCrashReportDeathTest, FaultWhileHoldingQoErrIsReportedDirectly) {
  static FaultingSink faulting;
  EXPECT_EXIT(
      {
        qoInstallSignalHandlers();
        qoMutexAddRef();
        qoErr.addSink(faulting);
        qoErr << "text";
      },
      testing::ExitedWithCode(SIGSEGV),
      "^text" + caught(SIGSEGV, "SIGSEGV") + frameLine("quilletCrashBySegfault\\(int volatile\\*\\)"));
}

// Without locking, the report goes through qoErr and faults there again; the second
// entry of the handler reports directly and still ends with the first signal.
TEST_F(QoCrashReportDeathTest, FaultInsideTheReportFallsBackToDirectOutput) {
  static FaultingSink faulting;
  EXPECT_EXIT(
      {
        qoErr.addSink(faulting);
        qoInstallSignalHandlers();
        raise(SIGABRT);
      },
      testing::ExitedWithCode(SIGABRT),
      "Caught signal 6 \\(SIGABRT\\)\n.*Caught signal 6 \\(SIGABRT\\)\nstack trace:\n  0x");
}

TEST_F(QoCrashReportDeathTest, StuckReportIsEndedByTheWatchdog) {
  static StuckSink stuck;
  EXPECT_EXIT(
      {
        qoErr.addSink(stuck);
        qoInstallSignalHandlers();
        raise(SIGABRT);
      },
      testing::ExitedWithCode(SIGABRT), "^Caught signal 6 \\(SIGABRT\\)\n$");
}

}  // namespace
