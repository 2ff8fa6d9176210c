#include "app/vexo_main.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "libs/runtime/qo_sink_stream.h"
#include "support/child_process.h"

namespace {

// An address no mapping covers, but not null (which the sanitizer build checks itself),
// read at run time so that the compiler sees no constant out-of-bounds access.
volatile std::uintptr_t unmappedAddress = 16;

// A sink on qoOut that faults the first time the entry writes there, so that the fault
// happens inside start-up, after the entry had its chance to install the crash handlers.
class FaultingSink : public QoStreamSink {
 public:
  explicit FaultingSink(int signal) : mSignal(signal) {}
  void write(const char*, u32) override {
    if (mSignal == SIGABRT) {
      std::abort();
    }
    *reinterpret_cast<volatile int*>(unmappedAddress) = 1;
  }
  void flush() override {}

 private:
  int mSignal;
};

// The entry with a debug flag no token has: the command line reader writes
// "Invalid debug flag ..." on qoOut.
void runEntryIntoFault(int signal) {
  static FaultingSink sink(signal);
  qoOut.addSink(sink);
  char program[] = "quillet";
  char option[] = "-V";
  char flag[] = "no_such_debug_flag";
  char* argv[] = {program, option, flag, nullptr};
  vexoMain(3, argv);
}

// The child is this test program, linked as the program is (its symbols exported), so the
// trace names the entry. Nothing but the entry installs the handlers here: without them
// the child would die by the signal instead of exiting with its number.
TEST(VexoMainDeathTest, FaultsDuringStartUpAreReportedWithATrace) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer owns the crash signals";
#endif
  struct Case {
    int signal;
    const char* name;
  };
  for (const Case& c : {Case{SIGSEGV, "SIGSEGV"}, Case{SIGABRT, "SIGABRT"}}) {
    std::string expected = "^Caught signal " + std::to_string(c.signal) + " \\(" + c.name +
                           "\\)\nstack trace:\n(.*\n)*  0x[0-9a-f]+\t\\(app_tests\\):\t[^\n]*\tvexoMain\\(int, char\\*\\*\\)\n";
    EXPECT_EXIT(runEntryIntoFault(c.signal), testing::ExitedWithCode(c.signal), expected) << c.name;
  }
}

// A sink on qoErr that sends this process a close signal when start-up says it makes
// the data directory: a close request that comes before the window exists.
class ClosingSink : public QoStreamSink {
 public:
  explicit ClosingSink(int signal) : mSignal(signal) {}
  void write(const char* text, u32 length) override {
    if (std::string(text, length).find("Data dir") != std::string::npos) {
      raise(mSignal);
    }
  }
  void flush() override {}

 private:
  int mSignal;
};

// The entry under a name that no other process has, so that no duplicate is found.
[[noreturn]] void runEntryIntoCloseRequest(const std::string& dataDirectory, int signal) {
  static ClosingSink sink(signal);
  qoErr.addSink(sink);
  std::string program = "quillet-close-" + std::to_string(getpid());
  std::string option = "-d";
  std::string directory = dataDirectory;
  char* argv[] = {program.data(), option.data(), directory.data(), nullptr};
  std::exit(vexoMain(3, argv));
}

TEST(VexoMainDeathTest, CloseRequestDuringStartUpEndsWithZero) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    TempDir scratch;
    const std::string data = scratch.file("data");
    EXPECT_EXIT(runEntryIntoCloseRequest(data, signal), testing::ExitedWithCode(0), "Data dir");
  }
}

}  // namespace
