#include "libs/runtime/qo_sink_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/runtime/qo_capture_sink.h"

namespace {

std::string text(const QoCbuf& buffer) {
  return std::string(buffer.buffer(), buffer.cursor());
}

// Written by a static initialiser of this file, which may run before or after the
// streams' own file is initialised in link order.
QoCaptureSink earlySink;
struct EarlyWriter {
  EarlyWriter() {
    qoErr.removeSink(qoStderrSink);
    qoErr.addSink(earlySink);
    qoErr << "written before main " << 1 << "\n";
    qoErr.removeSink(earlySink);
    qoErr.addSink(qoStderrSink);
  }
} earlyWriter;

// Declares a lock user for the scope, so that the streams really lock.
struct LockUsers {
  LockUsers() { qoMutexAddRef(); }
  ~LockUsers() { qoMutexRelease(); }
};

// Sends a standard file descriptor to a temporary file for the scope.
class FdCapture {
 public:
  explicit FdCapture(int fd) : mFd(fd), mFile(std::tmpfile()) {
    std::fflush(nullptr);
    mSaved = dup(fd);
    dup2(fileno(mFile), fd);
  }
  ~FdCapture() {
    std::fflush(nullptr);
    dup2(mSaved, mFd);
    close(mSaved);
    std::fclose(mFile);
  }
  // What reached the descriptor so far, without flushing anything.
  std::string contents() {
    std::string result;
    char chunk[4096];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fileno(mFile), chunk, sizeof(chunk), at)) > 0) {
      result.append(chunk, static_cast<size_t>(n));
      at += n;
    }
    return result;
  }

 private:
  int mFd;
  FILE* mFile;
  int mSaved;
};

}  // namespace

TEST(QoSinkStream, StandardStreamsWorkFromStaticInitialisers) {
  EXPECT_EQ(earlySink.text(), "written before main 1\n");
  EXPECT_EQ(qoErr.sinkCount(), 1u);
  EXPECT_EQ(qoOut.sinkCount(), 1u);
  EXPECT_TRUE(qoErr.isOpen());
}

TEST(QoSinkStream, StartsWithAnEightKilobyteBufferAndTheLockFlag) {
  QoSinkStream stream;
  EXPECT_EQ(stream.size(), 8192u);
  EXPECT_EQ(stream.formatState().mFlags, QO_STREAM_LOCK);
  EXPECT_EQ(stream.sinkCount(), 0u);
  // A clear resets the format state but keeps the writes locking.
  stream << qoSetTabs(2) << "x" << qoClearStream();
  EXPECT_EQ(stream.formatState().mNumTabs, 0);
  EXPECT_EQ(stream.formatState().mFlags, QO_STREAM_LOCK);
}

TEST(QoSinkStream, KeepsOnlyTheTailButHandsEverythingToTheSinks) {
  QoCaptureSink first;
  QoCaptureSink second;
  QoSinkStream stream(first);
  stream.addSink(second);
  std::string big;
  for (u32 i = 0; i < 3073; ++i) {
    big.push_back(static_cast<char>('a' + i % 26));
  }
  stream.write(big.data(), static_cast<u32>(big.size()));
  EXPECT_EQ(text(stream), big.substr(3073 - 1024));
  EXPECT_EQ(first.text(), big);
  EXPECT_EQ(second.text(), big);
  EXPECT_EQ(stream.buffer()[1024], 0);

  // Small writes: at most 3072 bytes are held after each, at least 1024 after a trim.
  QoSinkStream lines(first);
  lines.setLineCounting(true);
  for (u32 i = 0; i < 500; ++i) {
    lines << "line " << i << "\n";
    ASSERT_LE(lines.cursor(), 3072u);
  }
  EXPECT_GE(lines.cursor(), 1024u);
  EXPECT_EQ(std::string(lines.buffer() + lines.cursor() - 9), "line 499\n");
  EXPECT_EQ(lines.numLines(), static_cast<i32>(std::count(lines.buffer(), lines.buffer() + lines.cursor(), '\n')));
}

TEST(QoSinkStream, SinkListOrderAndRemoval) {
  QoCaptureSink a;
  QoCaptureSink b;
  QoSinkStream stream(a);
  stream.addSink(b);
  stream.addSink(a);  // twice: receives every write twice
  stream << "1";
  EXPECT_EQ(a.text(), "11");
  stream.removeSink(a);  // the first occurrence: b, a remain
  stream << "2";
  EXPECT_EQ(a.text(), "112");
  EXPECT_EQ(b.text(), "12");
  QoCaptureSink absent;
  stream.removeSink(absent);
  EXPECT_EQ(stream.sinkCount(), 2u);
  stream.clearSinks();
  stream << "3";
  EXPECT_EQ(a.text(), "112");
  EXPECT_EQ(text(stream), "123");
}

TEST(QoSinkStream, EachRawWriteReachesTheSinksWhole) {
  QoCaptureSink sink;
  QoSinkStream stream(sink);
  stream << qoSetTabs(1) << 42 << "\n";
  EXPECT_EQ(sink.writes(), (std::vector<std::string>{"   ", "42", "\n"}));
}

TEST(QoSinkStream, FlushFlagFlushesAfterTheSinksHaveTheWrite) {
  QoCaptureSink sink;
  QoSinkStream stream(sink);
  stream << "a";
  EXPECT_EQ(sink.flushes(), 0u);
  stream << qoSetFlags(QO_STREAM_FLUSH) << "b" << "c";
  EXPECT_EQ(sink.textAtFlushes(), (std::vector<std::string>{"ab", "abc"}));
  stream << qoClearFlags(QO_STREAM_FLUSH) << qoFlush();
  EXPECT_EQ(sink.flushes(), 3u);
}

TEST(QoSinkStream, ClosedStreamWritesToTheProcessStream) {
  QoCaptureSink sink;
  QoSinkStream stream(sink);
  stream << "before ";
  stream.close();
  EXPECT_FALSE(stream.isOpen());
  {
    FdCapture out(STDOUT_FILENO);
    stream << "after\n";
    EXPECT_EQ(out.contents(), "after\n");
  }
  EXPECT_EQ(sink.text(), "before ");
  EXPECT_EQ(text(stream), "before ");
}

TEST(QoSinkStream, UserLockPairsTakingAndReleasing) {
  QoSinkStream stream;
  // While nobody uses locks, lock does nothing, so a later unlock must not release a
  // lock that another thread takes in between.
  stream.lock();
  LockUsers users;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread other([&] {
    stream.lock();
    held = true;
    while (!release) {
      std::this_thread::yield();
    }
    stream.unlock();
  });
  while (!held) {
    std::this_thread::yield();
  }
  stream.unlock();
  EXPECT_FALSE(stream.tryLock()) << "the other thread's lock was released";
  release = true;
  other.join();
  EXPECT_TRUE(stream.tryLock());
  EXPECT_FALSE(stream.tryLock()) << "not recursive";
  stream.unlock();
}

TEST(QoSinkStream, ConcurrentWritersKeepEveryRawWriteWhole) {
  LockUsers users;
  QoCaptureSink sink;
  QoSinkStream stream(sink);
  const std::string pieces[] = {std::string(100, 'a'), std::string(5000, 'b'), std::string(37, 'c')};
  // With indentation on, every text write first reads the buffer's last byte, while
  // other threads grow and trim that buffer.
  stream << qoSetTabs(1);
  stream.write("x", 1);
  std::thread writers[3];
  for (int t = 0; t < 3; ++t) {
    writers[t] = std::thread([&, t] {
      for (int i = 0; i < 200; ++i) {
        stream << pieces[t].c_str();
        stream.column();
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  std::vector<std::string> writes = sink.writes();
  EXPECT_EQ(writes.size(), 601u);
  EXPECT_EQ(writes[0], "x");
  for (u32 i = 1; i < writes.size(); ++i) {
    EXPECT_TRUE(writes[i] == pieces[0] || writes[i] == pieces[1] || writes[i] == pieces[2]);
  }
}

TEST(QoStandardSinks, StdoutFlushesAfterANewlineOnly) {
  FdCapture out(STDOUT_FILENO);
  qoStdoutSink.write("abc", 3);
  EXPECT_EQ(out.contents(), "");
  qoStdoutSink.write("def\n", 4);
  EXPECT_EQ(out.contents(), "abcdef\n");
}

TEST(QoStandardSinks, StderrWritesUpToTheFirstNul) {
  FdCapture err(STDERR_FILENO);
  qoStderrSink.write("ab\0cd", 5);
  qoStderrSink.write("efgh", 2);
  EXPECT_EQ(err.contents(), "abef");
}

TEST(QoStandardStreamsDeathTest, WritesDuringAndAfterExitAreSafe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        qoMutexAddRef();
        std::thread([] {
          for (;;) {
            qoErr << "tick " << 1 << "\n";
          }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "tick 1");
  EXPECT_EXIT(
      {
        qoErr.close();
        qoErr << "late " << 2 << "\n";
        std::exit(0);
      },
      testing::ExitedWithCode(0), "late 2");
}
