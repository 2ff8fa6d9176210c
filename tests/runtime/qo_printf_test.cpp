/*
 * Checks that qoPrintf output follows the stream's own tab layout, is cut at a fixed length, and
 * goes around the stream while another thread holds its user lock. The last case needs real
 * contention, so a helper object keeps the lock on a second thread while the test thread prints.
 */
#include "libs/runtime/qo_printf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

std::string text(const QoCbuf& buffer) {
  return std::string(buffer.buffer(), buffer.cursor());
}

// Holds a stream's user lock on another thread for the scope.
class LockedByOtherThread {
 public:
  // Returns only when the other thread holds the lock. A std::thread does not register as a lock
  // user, so the count is raised by hand first; conditional locking is skipped while it is 0.
  explicit LockedByOtherThread(QoStream& stream) : mStream(stream) {
    qoMutexAddRef();
    mThread = std::thread([this] {
      mStream.lock();
      mHeld = true;
      while (!mRelease) {
        std::this_thread::yield();
      }
      mStream.unlock();
    });
    while (!mHeld) {
      std::this_thread::yield();
    }
  }
  ~LockedByOtherThread() {
    mRelease = true;
    // Joining first lets the thread unlock before the user count drops.
    mThread.join();
    qoMutexRelease();
  }

 private:
  QoStream& mStream;
  // Started in the constructor body, because the flags it uses are initialised after this member.
  std::thread mThread;
  std::atomic<bool> mHeld{false};
  std::atomic<bool> mRelease{false};
};

}  // namespace

TEST(QoPrintf, FormatsThroughTheTextWriter) {
  QoCbuf buffer;
  buffer << qoSetTabs(1);
  qoPrintf(buffer, "%s=%d\n%05.1f", "x", -3, 2.25);
  // One tab is three blanks and indents both lines; 2.25 lies exactly between two results and
  // rounds to the even 2.2.
  EXPECT_EQ(text(buffer), "   x=-3\n   002.2");
}

TEST(QoPrintf, CutsAt4095Characters) {
  QoCbuf buffer;
  std::string longText(5000, 'l');
  qoPrintf(buffer, "%s", longText.c_str());
  EXPECT_EQ(buffer.cursor(), 4095u);
}

TEST(QoPrintf, GoesToTheProcessStreamWhileAnotherThreadHoldsTheUserLock) {
  struct Case {
    QoSinkStream& stream;
    bool toError;
  };
  QoSinkStream other;
  const Case cases[] = {{qoErr, true}, {qoOut, false}, {other, false}};
  for (const Case& c : cases) {
    QoCaptureSink sink(c.stream, QoCaptureSink::kSilence);
    u32 cursorBefore = c.stream.cursor();
    std::string direct;
    {
      LockedByOtherThread locked(c.stream);
      if (c.toError) {
        testing::internal::CaptureStderr();
      } else {
        testing::internal::CaptureStdout();
      }
      qoPrintf(c.stream, "locked %d\n", 1);
      direct = c.toError ? testing::internal::GetCapturedStderr() : testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(direct, "locked 1\n");
    EXPECT_EQ(sink.text(), "");
    EXPECT_EQ(c.stream.cursor(), cursorBefore);
    // With the lock free again the sink gets this line alone, so the locked one was not merely
    // delayed.
    qoPrintf(c.stream, "free %d\n", 2);
    EXPECT_EQ(sink.text(), "free 2\n");
  }
}
