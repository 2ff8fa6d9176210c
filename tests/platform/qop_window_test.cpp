#include "libs/platform/qop_window.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_fault.h"
#include "libs/platform/qop_volume.h"
#include "support/fake_system_tree.h"

namespace {

constexpr u32 kUserMessage = 0x0400;

// 'A' is bit 0, so 'D' gives 1u << 3, which is 8. Only capitals work: 'a' would shift by 32, past
// the width of the result.
u32 letterBit(char letter) {
  return 1u << (letter - 'A');
}

// What a window procedure was called with; the volume record copied while it was valid.
struct Seen {
  QopWindow* mWindow;
  u32 mMessage;
  QopWParam mWParam;
  QopLParam mLParam;
  QopDeviceBroadcastVolume mVolume;
};
std::vector<Seen> seen;

void record(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  Seen entry{window, message, wParam, lParam, {}};
  if (message == QOP_WM_DEVICECHANGE && lParam != 0) {
    // lParam is the address of a record inside the QopMessage being dispatched, a local of pump or
    // runLoop, so a kept pointer would dangle once they return.
    entry.mVolume = *reinterpret_cast<const QopDeviceBroadcastVolume*>(lParam);
  }
  seen.push_back(entry);
}

// Only records what it is given.
QopResult recordingProc(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  record(window, message, wParam, lParam);
  return 0x55;
}

// Records, and closes the way the drive manager's window does.
QopResult closingProc(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  record(window, message, wParam, lParam);
  if (message == QOP_WM_CLOSE) {
    // Destroying the window calls this procedure again with QOP_WM_DESTROY before the outer call
    // returns, and that inner call posts the quit. As record runs first, seen holds the close
    // ahead of the destroy.
    qopDestroyWindow(window);
  } else if (message == QOP_WM_DESTROY) {
    qopPostQuitMessage(0);
  }
  return 0;
}

class QopWindowTest : public ::testing::Test {
 protected:
  // tree and use are already built here, so the reset runs under the fake root. It has to come
  // before the registrations, because a class name left from an earlier test would make them fail
  // with EEXIST.
  QopWindowTest() {
    reset();
    EXPECT_TRUE(qopRegisterClass("recording", recordingProc));
    EXPECT_TRUE(qopRegisterClass("closing", closingProc));
  }
  ~QopWindowTest() override { reset(); }

  static void reset() {
    qopResetWindowingForTesting();
    qopResetVolumesForTesting();
    seen.clear();
  }

  // Retrieves and dispatches count messages, expecting each to be for a window.
  static void pump(u32 count) {
    // qopGetMessage waits when the queue is empty, so a count above the number of messages that
    // will come hangs the test. A failed ASSERT leaves only pump, not the test that called it.
    for (u32 i = 0; i < count; ++i) {
      QopMessage message;
      ASSERT_EQ(qopGetMessage(&message), 1);
      qopDispatchMessage(&message);
    }
  }
  // Runs the loop to its end; returns the quit code.
  static QopWParam runLoop() {
    QopMessage message;
    i32 got;
    while ((got = qopGetMessage(&message)) > 0) {
      qopDispatchMessage(&message);
    }
    EXPECT_EQ(got, 0);
    EXPECT_EQ(message.mMessage, QOP_WM_QUIT);
    return message.mWParam;
  }

  FakeSystemTree tree;
  ScopedTestRoot use{tree};
};

TEST_F(QopWindowTest, RegisteredMessagesAreStablePerName) {
  u32 taskbar = qopRegisterWindowMessage("TaskbarCreated");
  u32 other = qopRegisterWindowMessage("Other");
  EXPECT_GE(taskbar, QOP_FIRST_REGISTERED_MESSAGE);
  EXPECT_GE(other, QOP_FIRST_REGISTERED_MESSAGE);
  EXPECT_NE(taskbar, other);
  EXPECT_EQ(qopRegisterWindowMessage("TaskbarCreated"), taskbar);

  for (const char* name : {static_cast<const char*>(nullptr), ""}) {
    errno = 0;
    EXPECT_EQ(qopRegisterWindowMessage(name), 0u);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(QopWindowTest, ClassAndWindowFailures) {
  struct Case {
    const char* what;
    std::function<bool()> call;
    int error;
  };
  const Case cases[] = {
      {"class registered twice", [] { return qopRegisterClass("recording", recordingProc); }, EEXIST},
      {"class without procedure", [] { return qopRegisterClass("none", nullptr); }, EINVAL},
      {"class without name", [] { return qopRegisterClass("", recordingProc); }, EINVAL},
      {"window of unknown class", [] { return qopCreateWindow("unknown", "zindle", 240, 120) != nullptr; }, ENOENT},
      {"post to no window", [] { return qopPostMessage(nullptr, kUserMessage, 0, 0); }, EBADF},
      {"destroy no window", [] { return qopDestroyWindow(nullptr); }, EBADF},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }

  qopSetFault("window-class", true);
  EXPECT_FALSE(qopRegisterClass("faulty", recordingProc));
  EXPECT_EQ(errno, ENOMEM);
  qopSetFault("window-class", false);
  qopSetFault("window-create", true);
  EXPECT_EQ(qopCreateWindow("recording", "zindle", 240, 120), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  qopSetFault("window-create", false);
}

TEST_F(QopWindowTest, CloseDestroysTheWindowAndEndsTheLoopWithCodeZero) {
  QopWindow* window = qopCreateWindow("closing", "zindle", 240, 120);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(qopPostMessage(window, QOP_WM_CLOSE, 0, 0));
  ASSERT_TRUE(qopPostMessage(window, kUserMessage, 1, 2));  // dropped with its window

  // One dispatch does the whole shutdown: the close destroys the window, the nested destroy posts
  // the quit, and the waiting user message is discarded. The next qopGetMessage therefore returns
  // 0, not 1 for the user message.
  pump(1);
  QopMessage quit;
  EXPECT_EQ(qopGetMessage(&quit), 0);
  EXPECT_EQ(quit.mMessage, QOP_WM_QUIT);
  EXPECT_EQ(quit.mWParam, 0u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].mMessage, QOP_WM_CLOSE);
  EXPECT_EQ(seen[1].mMessage, QOP_WM_DESTROY);
  EXPECT_EQ(seen[1].mWindow, window);

  // The handle is dead from now on, and a message kept for it reaches nobody.
  EXPECT_FALSE(qopIsWindow(window));
  EXPECT_FALSE(qopPostMessage(window, kUserMessage, 0, 0));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(qopDestroyWindow(window));
  QopMessage stale;
  stale.mWindow = window;
  stale.mMessage = kUserMessage;
  // closingProc returns 0 as well, so this result alone proves nothing; the unchanged size of seen
  // shows that no procedure ran.
  EXPECT_EQ(qopDispatchMessage(&stale), 0);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(QopWindowTest, QuitComesAfterTheWaitingMessagesAndIsUsedUp) {
  QopWindow* window = qopCreateWindow("recording", "zindle", 240, 120);
  ASSERT_NE(window, nullptr);
  qopPostMessage(window, kUserMessage, 1, -1);
  // Posted between two messages but delivered after both: the queue yields 1, then 2, and only
  // then the quit with code 7.
  qopPostQuitMessage(7);
  qopPostMessage(window, kUserMessage, 2, -2);

  QopMessage message;
  for (QopWParam expected : {1u, 2u}) {
    ASSERT_EQ(qopGetMessage(&message), 1);
    EXPECT_EQ(message.mWindow, window);
    EXPECT_EQ(message.mWParam, expected);
    EXPECT_EQ(message.mLParam, -static_cast<QopLParam>(expected));
    EXPECT_EQ(qopDispatchMessage(&message), 0x55);
  }
  EXPECT_EQ(runLoop(), 7u);

  qopPostMessage(window, kUserMessage, 3, 0);
  ASSERT_EQ(qopGetMessage(&message), 1);
  EXPECT_EQ(message.mWParam, 3u);
}

TEST_F(QopWindowTest, PostsFromOtherThreadsWakeTheLoopInTheirOrder) {
  constexpr u32 kThreads = 4;
  constexpr u32 kPerThread = 2000;
  QopWindow* window = qopCreateWindow("recording", "zindle", 240, 120);
  ASSERT_NE(window, nullptr);
  std::vector<std::thread> posters;
  for (u32 thread = 0; thread < kThreads; ++thread) {
    posters.emplace_back([window, thread] {
      for (u32 i = 0; i < kPerThread; ++i) {
        qopPostMessage(window, kUserMessage, thread, i);
      }
    });
  }
  // Drains 4 * 2000 = 8000 messages while the posters may still be running, so the loop can find
  // the queue empty and have to wait for a post.
  pump(kThreads * kPerThread);
  for (std::thread& poster : posters) {
    poster.join();
  }

  // next[t] is the lParam due next from thread t. Messages of different threads may interleave, as
  // in 0/0, 1/0, 0/1; only the order within one thread is checked.
  std::vector<QopLParam> next(kThreads, 0);
  for (const Seen& entry : seen) {
    ASSERT_LT(entry.mWParam, kThreads);
    EXPECT_EQ(entry.mLParam, next[entry.mWParam]++);
  }
}

TEST_F(QopWindowTest, EachCloseSignalBecomesCloseForEveryLiveWindow) {
  QopWindow* first = qopCreateWindow("recording", "zindle", 240, 120);
  QopWindow* second = qopCreateWindow("recording", "other", 10, 10);
  ASSERT_NE(second, nullptr);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(raise(signal), 0);
  }
  pump(6);
  ASSERT_EQ(seen.size(), 6u);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].mMessage, QOP_WM_CLOSE) << i;
    EXPECT_EQ(seen[i].mWindow, i % 2 == 0 ? first : second) << i;
  }

  // Nothing else was waiting.
  qopPostMessage(first, kUserMessage, 0, 0);
  pump(1);
  EXPECT_EQ(seen.back().mMessage, kUserMessage);

  // Work outside the loop still sees that the program is asked to close.
  EXPECT_TRUE(qopCloseRequested());
  qopForgetCloseRequest();
  EXPECT_FALSE(qopCloseRequested());
}

TEST_F(QopWindowTest, VolumeBroadcastCarriesItsRecord) {
  QopWindow* window = qopCreateWindow("recording", "zindle", 240, 120);
  ASSERT_TRUE(qopPostVolumeBroadcast(window, QOP_DBT_DEVICEARRIVAL, letterBit('E') | letterBit('G')));
  QopMessage message;
  ASSERT_EQ(qopGetMessage(&message), 1);
  EXPECT_EQ(message.mMessage, QOP_WM_DEVICECHANGE);
  EXPECT_EQ(message.mWParam, QOP_DBT_DEVICEARRIVAL);
  // The pointer leads into the very message that qopGetMessage filled, so the record lives no
  // longer than that object.
  ASSERT_EQ(message.mLParam, reinterpret_cast<QopLParam>(&message.mVolume));
  const auto* header = reinterpret_cast<const QopDeviceBroadcastHeader*>(message.mLParam);
  EXPECT_EQ(header->mSize, sizeof(QopDeviceBroadcastVolume));
  EXPECT_EQ(header->mDeviceType, QOP_DBT_DEVTYP_VOLUME);
  EXPECT_EQ(header->mReserved, 0u);
  EXPECT_EQ(message.mVolume.mUnitMask, letterBit('E') | letterBit('G'));
  EXPECT_EQ(message.mVolume.mFlags, 0u);
}

// A machine with its internal disk on C and three USB sticks to plug in.
class QopDeviceNotificationTest : public QopWindowTest {
 protected:
  QopDeviceNotificationTest() {
    tree.addAtaDisk({});
    tree.addPartition("sda", 1);
    tree.mount("sda1", "/", "/", "ext4");
    tree.addUsbDisk({});
    tree.addUsbDisk({.name = "sdc", .minor = 32, .serial = "XY99", .port = 3, .host = 7});
    tree.addUsbDisk({.name = "sdd", .minor = 48, .serial = "ZZ01", .port = 4, .host = 8});
    for (const char* disk : {"sdb", "sdc", "sdd"}) {
      tree.addPartition(disk, 1);
    }
  }

  static void expectBroadcast(const Seen& entry, QopWindow* window, u32 event, char letter) {
    EXPECT_EQ(entry.mWindow, window);
    EXPECT_EQ(entry.mMessage, QOP_WM_DEVICECHANGE);
    EXPECT_EQ(entry.mWParam, event);
    EXPECT_EQ(entry.mVolume.mHeader.mSize, sizeof(QopDeviceBroadcastVolume));
    EXPECT_EQ(entry.mVolume.mHeader.mDeviceType, QOP_DBT_DEVTYP_VOLUME);
    EXPECT_EQ(entry.mVolume.mUnitMask, letterBit(letter)) << "expected " << letter;
  }
};

TEST_F(QopDeviceNotificationTest, MountTableChangesPostOneMessagePerLetterRemovalsFirst) {
  // Mounted before any window exists, so D counts as known and no arrival is posted for it;
  // seen[0] below is already the removal.
  tree.mount("sdb1");  // D
  QopWindow* listener = qopCreateWindow("recording", "zindle", 240, 120);
  QopWindow* bystander = qopCreateWindow("recording", "other", 240, 120);
  ASSERT_NE(bystander, nullptr);
  ASSERT_NE(qopRegisterDeviceNotification(listener, QopDeviceFilter{}), nullptr);

  // One rescan sees D go, D come back with another stick, and E come.
  tree.unmount("sdb1");
  tree.mount("sdc1");
  tree.mount("sdd1");
  // Nothing is fetched between the changes above, so they are seen as one step from D = sdb1 to D
  // = sdc1, E = sdd1. A message to the bystander would take one of the three places and fail the
  // checks.
  pump(3);
  ASSERT_EQ(seen.size(), 3u);
  expectBroadcast(seen[0], listener, QOP_DBT_DEVICEREMOVECOMPLETE, 'D');
  expectBroadcast(seen[1], listener, QOP_DBT_DEVICEARRIVAL, 'D');
  expectBroadcast(seen[2], listener, QOP_DBT_DEVICEARRIVAL, 'E');

  tree.unmount("sdc1");
  tree.unmount("sdd1");
  pump(2);
  ASSERT_EQ(seen.size(), 5u);
  expectBroadcast(seen[3], listener, QOP_DBT_DEVICEREMOVECOMPLETE, 'D');
  expectBroadcast(seen[4], listener, QOP_DBT_DEVICEREMOVECOMPLETE, 'E');
}

TEST_F(QopDeviceNotificationTest, AChangeBeforeRegistrationStillReachesTheWindow) {
  QopWindow* window = qopCreateWindow("recording", "zindle", 240, 120);
  // Mounted after the window was created but before it registers, unlike D in the test above, so
  // the arrival is still owed.
  tree.mount("sdb1");
  // The class as the drive manager writes it, in capitals.
  QopDeviceFilter filter{QOP_DBT_DEVTYP_DEVICEINTERFACE, "{53F56307-B6BF-11D0-94F2-00A0C91EFB8B}"};
  ASSERT_NE(qopRegisterDeviceNotification(window, filter), nullptr);
  pump(1);
  ASSERT_EQ(seen.size(), 1u);
  expectBroadcast(seen[0], window, QOP_DBT_DEVICEARRIVAL, 'D');
}

TEST_F(QopDeviceNotificationTest, RegistrationFailures) {
  QopWindow* window = qopCreateWindow("recording", "zindle", 240, 120);
  QopWindow* dead = qopCreateWindow("recording", "dead", 240, 120);
  ASSERT_TRUE(qopDestroyWindow(dead));
  struct Case {
    const char* what;
    QopWindow* window;
    QopDeviceFilter filter;
    int error;
  };
  // The three EINVAL rows each break one part of the filter: first the type beside the right
  // class, then the class beside the right type.
  const Case cases[] = {
      {"destroyed window", dead, {}, EBADF},
      {"volume filter", window, {QOP_DBT_DEVTYP_VOLUME, QOP_DISK_INTERFACE_CLASS}, EINVAL},
      {"another class", window, {QOP_DBT_DEVTYP_DEVICEINTERFACE, "{00000000-0000-0000-0000-000000000000}"}, EINVAL},
      {"no class", window, {QOP_DBT_DEVTYP_DEVICEINTERFACE, nullptr}, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(qopRegisterDeviceNotification(c.window, c.filter), nullptr) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }

  // The same window and default filter are otherwise accepted, so ENOENT comes from the missing
  // mount table alone.
  tree.removeMountTable();
  errno = 0;
  EXPECT_EQ(qopRegisterDeviceNotification(window, QopDeviceFilter{}), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
