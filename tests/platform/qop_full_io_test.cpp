#include "libs/platform/qop_full_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

class Pipe {
 public:
  explicit Pipe(int flags = 0) { EXPECT_EQ(pipe2(mEnds, O_CLOEXEC | flags), 0); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    closeReadEnd();
    closeWriteEnd();
  }

  int readEnd() const { return mEnds[0]; }
  int writeEnd() const { return mEnds[1]; }
  void closeReadEnd() { closeEnd(mEnds[0]); }
  void closeWriteEnd() { closeEnd(mEnds[1]); }

 private:
  static void closeEnd(int& end) {
    if (end >= 0) {
      close(end);
    }
    end = -1;
  }

  int mEnds[2] = {-1, -1};
};

// A file of the given bytes in the test's temporary directory, open for reading and
// writing, removed with the fixture.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes) {
    std::string pattern = ::testing::TempDir() + "qop_full_io_XXXXXX";
    mFd = mkostemp(pattern.data(), O_CLOEXEC);
    EXPECT_GE(mFd, 0);
    unlink(pattern.c_str());
    EXPECT_EQ(write(mFd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { close(mFd); }

  int fd() const { return mFd; }

 private:
  int mFd = -1;
};

std::atomic<int> interruptions{0};

void countInterruption(int) {
  interruptions.fetch_add(1);
}

// SIGUSR1 interrupts a blocked system call (no SA_RESTART) while it lives.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action = {};
    action.sa_handler = countInterruption;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &mOld);
  }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;
  ~InterruptingSignal() { sigaction(SIGUSR1, &mOld, nullptr); }

 private:
  struct sigaction mOld = {};
};

// The scheduler state of a thread of this process ('S' while it waits in a system call).
char threadState(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Runs call on a thread of its own, and each time the thread sleeps in the call, signals
// it, times times in all; then runs release (which gives the call what it waits for) and
// joins the thread. A call that returns early (gave up on a signal) ends the signalling.
void interruptWhileBlocked(const std::function<void()>& call, int times,
                           const std::function<void()>& release) {
  InterruptingSignal interrupting;
  std::atomic<pid_t> caller{0};
  std::atomic<bool> returned{false};
  interruptions.store(0);
  std::thread thread([&] {
    caller.store(static_cast<pid_t>(syscall(SYS_gettid)));
    call();
    returned.store(true);
  });
  while (caller.load() == 0) {
    std::this_thread::sleep_for(1ms);
  }
  for (int sent = 0; sent < times && !returned.load(); ++sent) {
    while (!returned.load() && threadState(caller.load()) != 'S') {
      std::this_thread::sleep_for(1ms);
    }
    pthread_kill(thread.native_handle(), SIGUSR1);
    while (!returned.load() && interruptions.load() <= sent) {
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_FALSE(returned.load()) << "the call gave up on a signal";
  release();
  thread.join();
}

TEST(QopFullIoTest, AReadGathersTheShortPiecesOfAPipe) {
  Pipe pipe;
  const std::string text = "the quick brown fox";
  std::thread writer([&] {
    for (size_t at = 0; at < text.size(); at += 3) {
      EXPECT_GT(write(pipe.writeEnd(), text.data() + at, std::min<size_t>(3, text.size() - at)), 0);
      std::this_thread::sleep_for(2ms);
    }
  });
  std::string into(text.size(), '\0');
  size_t got = 0;
  EXPECT_TRUE(qopReadAll(pipe.readEnd(), into.data(), into.size(), got));
  writer.join();
  EXPECT_EQ(got, text.size());
  EXPECT_EQ(into, text);
}

TEST(QopFullIoTest, TheEndOfTheFileBeforeTheCountGivesWhatThereWas) {
  ScratchFile file("0123456789");
  Pipe pipe;
  ASSERT_EQ(write(pipe.writeEnd(), "abcde", 5), 5);
  pipe.closeWriteEnd();
  struct Case {
    const char* name;
    std::function<bool(char*, size_t&)> read;
    std::string expected;
  } cases[] = {
      {"pipe", [&](char* into, size_t& got) { return qopReadAll(pipe.readEnd(), into, 16, got); }, "abcde"},
      {"pread near the end",
       [&](char* into, size_t& got) { return qopPreadAll(file.fd(), into, 16, 7, got); }, "789"},
      {"pread past the end",
       [&](char* into, size_t& got) { return qopPreadAll(file.fd(), into, 16, 50, got); }, ""},
  };
  for (const Case& c : cases) {
    char into[16];
    size_t got = 99;
    EXPECT_TRUE(c.read(into, got)) << c.name;
    EXPECT_EQ(std::string(into, got), c.expected) << c.name;
  }
}

TEST(QopFullIoTest, PositionalCallsUseTheirOffsetAndLeaveThePosition) {
  ScratchFile file("0123456789");
  ASSERT_EQ(lseek(file.fd(), 4, SEEK_SET), 4);
  size_t written = 0;
  EXPECT_TRUE(qopPwriteAll(file.fd(), "xyz", 3, 8, &written));
  EXPECT_EQ(written, 3u);
  char into[8] = {};
  size_t got = 0;
  EXPECT_TRUE(qopPreadAll(file.fd(), into, sizeof into, 6, got));
  EXPECT_EQ(std::string(into, got), "67xyz");
  EXPECT_EQ(lseek(file.fd(), 0, SEEK_CUR), 4);
}

TEST(QopFullIoTest, ABlockedReadGoesOnAfterSignals) {
  Pipe pipe;
  char into[6] = {};
  size_t got = 0;
  bool whole = false;
  interruptWhileBlocked([&] { whole = qopReadAll(pipe.readEnd(), into, sizeof into, got); }, 3,
                        [&] { EXPECT_EQ(write(pipe.writeEnd(), "signal", 6), 6); });
  EXPECT_TRUE(whole);
  EXPECT_EQ(std::string(into, got), "signal");
}

TEST(QopFullIoTest, ASingleReadGoesOnAfterSignalsAndGivesWhatArrived) {
  Pipe pipe;
  char into[16] = {};
  ssize_t got = -1;
  interruptWhileBlocked([&] { got = qopReadSome(pipe.readEnd(), into, sizeof into); }, 2,
                        [&] { EXPECT_EQ(write(pipe.writeEnd(), "ab", 2), 2); });
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(into, 2), "ab");
}

// A write larger than the pipe blocks once the pipe is full; a signal then ends the write
// call short (or with EINTR when nothing went), and the helper must go on.
TEST(QopFullIoTest, AWriteLargerThanThePipeGoesOnAfterSignalsAndShortCounts) {
  Pipe pipe;
  ASSERT_GT(fcntl(pipe.writeEnd(), F_SETPIPE_SZ, 4096), 0);
  std::string text(256 * 1024, '\0');
  for (size_t at = 0; at < text.size(); ++at) {
    text[at] = static_cast<char>('a' + at * 7 % 26);
  }
  std::string arrived;
  size_t written = 0;
  bool whole = false;
  interruptWhileBlocked([&] { whole = qopWriteAll(pipe.writeEnd(), text.data(), text.size(), &written); }, 5,
                        [&] {
                          char chunk[4096];
                          // A writer that gave up sends nothing more: the wait ends.
                          pollfd readable = {pipe.readEnd(), POLLIN, 0};
                          while (arrived.size() < text.size() && poll(&readable, 1, 2000) == 1) {
                            ssize_t got = read(pipe.readEnd(), chunk, sizeof chunk);
                            ASSERT_GT(got, 0);
                            arrived.append(chunk, static_cast<size_t>(got));
                          }
                        });
  EXPECT_TRUE(whole);
  EXPECT_EQ(written, text.size());
  EXPECT_TRUE(arrived == text);
}

TEST(QopFullIoTest, ErrorsStopTheCallWithErrnoAndTheBytesSoFar) {
  Pipe empty(O_NONBLOCK);
  ASSERT_EQ(write(empty.writeEnd(), "abc", 3), 3);
  Pipe readerGone;
  readerGone.closeReadEnd();
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  signal(SIGPIPE, SIG_IGN);
  char into[8];
  struct Case {
    const char* name;
    std::function<bool(size_t&)> call;
    int error;
    size_t done;
  } cases[] = {
      {"read of a closed descriptor", [&](size_t& got) { return qopReadAll(-1, into, 8, got); }, EBADF, 0},
      {"a non-blocking pipe runs dry",
       [&](size_t& got) { return qopReadAll(empty.readEnd(), into, 8, got); }, EAGAIN, 3},
      {"pread of a directory",
       [&](size_t& got) { return qopPreadAll(directory, into, 8, 0, got); }, EISDIR, 0},
      {"write with no reader",
       [&](size_t& put) { return qopWriteAll(readerGone.writeEnd(), "abc", 3, &put); }, EPIPE, 0},
      {"write to a full device", [&](size_t& put) { return qopWriteAll(full, "abc", 3, &put); }, ENOSPC, 0},
      {"pwrite to a pipe",
       [&](size_t& put) { return qopPwriteAll(empty.writeEnd(), "abc", 3, 0, &put); }, ESPIPE, 0},
      {"pwrite of a read-only descriptor",
       [&](size_t& put) { return qopPwriteAll(directory, "abc", 3, 0, &put); }, EBADF, 0},
  };
  for (const Case& c : cases) {
    size_t done = 99;
    errno = 0;
    EXPECT_FALSE(c.call(done)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
  }
  signal(SIGPIPE, SIG_DFL);
  close(full);
  close(directory);
}

}  // namespace
