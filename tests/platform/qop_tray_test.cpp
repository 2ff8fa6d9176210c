#include "libs/platform/qop_tray.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "libs/platform/qop_error.h"
#include "libs/platform/qop_window.h"
#include "support/session_bus.h"
#include "support/test_window.h"

namespace {

// 3 by 2, every byte of it different, so that a swapped byte, a swapped row or a lost
// pixel all show.
QopIcon smallIcon() {
  QopIcon icon;
  icon.mWidth = 3;
  icon.mHeight = 2;
  for (u8 byte = 0; byte < 3 * 2 * 4; ++byte) {
    icon.mArgb.push_back(static_cast<u8>(0x10 + byte));
  }
  return icon;
}

QopNotifyIconData iconData(QopWindow* window, u32 id) {
  QopNotifyIconData data;
  data.mWindow = window;
  data.mId = id;
  data.mFlags = QOP_NIF_MESSAGE | QOP_NIF_ICON | QOP_NIF_TIP;
  data.mCallbackMessage = 0x0401;
  data.mIcon = smallIcon();
  std::snprintf(data.mTip, sizeof data.mTip, "%s", "Tip of the icon");
  return data;
}

// The icon is deleted at the end of the scope, whatever the test found.
class ShownForTest {
 public:
  explicit ShownForTest(const QopNotifyIconData& data) : mData(data) {
    mAdded = qopShellNotifyIcon(QOP_NIM_ADD, &mData);
  }
  ~ShownForTest() {
    if (mAdded) {
      qopShellNotifyIcon(QOP_NIM_DELETE, &mData);
    }
  }
  ShownForTest(const ShownForTest&) = delete;
  ShownForTest& operator=(const ShownForTest&) = delete;
  bool added() const { return mAdded; }

 private:
  QopNotifyIconData mData;
  bool mAdded;
};

TEST(QopTrayTest, RegistersTheItemAndServesItsProperties) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  QopNotifyIconData data = iconData(nullptr, 7);
  const std::string name = qopTrayItemName(7);
  {
    ShownForTest shown(data);
    ASSERT_TRUE(shown.added());
    EXPECT_TRUE(qopTrayIconShown());

    // The registration came before the add returned, from the owner of the item's name.
    std::vector<TrayWatcher::Registration> registered = tray.watcher.registered();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].service, name);
    BusClient client(tray.bus.address());
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.ownerOf(name), registered[0].sender);

    EXPECT_EQ(client.text(name, "Id"), program_invocation_short_name);
    EXPECT_EQ(client.text(name, "Title"), "Tip of the icon");
    EXPECT_EQ(client.text(name, "Category"), "ApplicationStatus");
    EXPECT_EQ(client.text(name, "Status"), "Active");
    BusClient::ToolTip tip;
    ASSERT_TRUE(client.toolTip(name, &tip));
    EXPECT_EQ(tip.title, "Tip of the icon");
    EXPECT_EQ(tip.description, "");
    std::vector<BusClient::Pixmap> pixmaps;
    ASSERT_TRUE(client.pixmaps(name, "IconPixmap", &pixmaps));
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, 3);
    EXPECT_EQ(pixmaps[0].height, 2);
    EXPECT_EQ(pixmaps[0].argb, smallIcon().mArgb);

    // One icon at a time, and a delete must name the icon that is shown.
    errno = 0;
    EXPECT_FALSE(qopShellNotifyIcon(QOP_NIM_ADD, &data));
    EXPECT_EQ(errno, EEXIST);
    QopNotifyIconData other = iconData(nullptr, 8);
    EXPECT_FALSE(qopShellNotifyIcon(QOP_NIM_DELETE, &other));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(tray.watcher.nameGone(name));
  }
  // The delete let go of the name, which tells the watcher the item is gone.
  EXPECT_TRUE(tray.watcher.waitForNameGone(name));
  EXPECT_FALSE(qopTrayIconShown());
  errno = 0;
  EXPECT_FALSE(qopShellNotifyIcon(QOP_NIM_DELETE, &data));
  EXPECT_EQ(errno, ENOENT);
}

// Without the flags, the item shows neither the tip nor the picture.
TEST(QopTrayTest, LeavesOutTheTipAndTheIconWithoutTheirFlags) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  QopNotifyIconData data = iconData(nullptr, 9);
  data.mFlags = QOP_NIF_MESSAGE;
  ShownForTest shown(data);
  ASSERT_TRUE(shown.added());
  BusClient client(tray.bus.address());
  const std::string name = qopTrayItemName(9);
  EXPECT_EQ(client.text(name, "Title"), "");
  std::vector<BusClient::Pixmap> pixmaps;
  ASSERT_TRUE(client.pixmaps(name, "IconPixmap", &pixmaps));
  EXPECT_TRUE(pixmaps.empty());
}

std::vector<QopMessage> received;

QopResult recordingProcedure(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  QopMessage copy;
  copy.mWindow = window;
  copy.mMessage = message;
  copy.mWParam = wParam;
  copy.mLParam = lParam;
  received.push_back(copy);
  return 0;
}

// Each click becomes the callback message on the window's queue, before the click is
// answered, so the messages wait there once the clicks return.
TEST(QopTrayTest, ClicksArriveAsTheCallbackMessage) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  TestWindow window("tray-test", recordingProcedure);
  ASSERT_NE(window.get(), nullptr);
  received.clear();
  {
    ShownForTest shown(iconData(window.get(), 11));
    ASSERT_TRUE(shown.added());
    BusClient client(tray.bus.address());
    const std::string name = qopTrayItemName(11);
    for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
      EXPECT_TRUE(client.click(name, method)) << method;
    }
  }
  ASSERT_TRUE(window.dispatchWaiting());
  const QopLParam clicks[] = {QOP_WM_LBUTTONUP, QOP_WM_MBUTTONUP, QOP_WM_RBUTTONUP};
  ASSERT_EQ(received.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].mWindow, window.get());
    EXPECT_EQ(received[i].mMessage, 0x0401u);
    EXPECT_EQ(received[i].mWParam, 11u);
    EXPECT_EQ(received[i].mLParam, clicks[i]);
  }
}

// A listening socket that nobody accepts from: a bus that never greets.
class MuteSocket {
 public:
  explicit MuteSocket(const std::string& path) : mPath(path) {
    mSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(mSocket, 4);
  }
  ~MuteSocket() { close(mSocket); }
  MuteSocket(const MuteSocket&) = delete;
  MuteSocket& operator=(const MuteSocket&) = delete;

 private:
  std::string mPath;
  int mSocket;
};

enum class Tray { kNoBus, kMuteBus, kNoWatcher, kRefusingWatcher, kHungWatcher };

// Without a working tray, the add fails within its time limit and shows nothing, and the
// delete that follows has nothing to do; neither waits for ever nor ends the program.
TEST(QopTrayTest, AddFailsWithinItsTimeLimitWithoutAWorkingTray) {
  struct Case {
    const char* name;
    Tray tray;
  };
  const Case cases[] = {
      {"no bus", Tray::kNoBus},
      {"a bus that never greets", Tray::kMuteBus},
      {"no watcher", Tray::kNoWatcher},
      {"a watcher that refuses", Tray::kRefusingWatcher},
      {"a watcher that never answers", Tray::kHungWatcher},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MuteSocket mute(dir.file("mute"));
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<SessionBusAddress> address;
    std::unique_ptr<TrayWatcher> watcher;
    if (c.tray == Tray::kNoBus) {
      address = std::make_unique<SessionBusAddress>("unix:path=" + dir.file("none"));
    } else if (c.tray == Tray::kMuteBus) {
      address = std::make_unique<SessionBusAddress>("unix:path=" + dir.file("mute"));
    } else {
      bus = std::make_unique<PrivateSessionBus>();
      ASSERT_FALSE(bus->address().empty());
    }
    if (c.tray == Tray::kRefusingWatcher || c.tray == Tray::kHungWatcher) {
      watcher = std::make_unique<TrayWatcher>(
          bus->address(), c.tray == Tray::kHungWatcher ? TrayWatcher::kSilent : TrayWatcher::kRefuse);
      ASSERT_TRUE(watcher->ready());
    }
    QopNotifyIconData data = iconData(nullptr, 5);
    EXPECT_FALSE(qopShellNotifyIcon(QOP_NIM_ADD, &data));
    int addError = qopLastError();
    EXPECT_FALSE(qopTrayIconShown());
    EXPECT_FALSE(qopShellNotifyIcon(QOP_NIM_DELETE, &data));
    if (c.tray == Tray::kMuteBus || c.tray == Tray::kHungWatcher) {
      EXPECT_EQ(addError, ETIMEDOUT);
    }
  }
}

// A bus that goes away under a shown icon: the delete still ends it at once.
TEST(QopTrayTest, DeleteEndsAnIconWhoseBusWentAway) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  QopNotifyIconData data = iconData(nullptr, 6);
  ASSERT_TRUE(qopShellNotifyIcon(QOP_NIM_ADD, &data));
  tray.bus.stop();
  EXPECT_TRUE(qopShellNotifyIcon(QOP_NIM_DELETE, &data));
  EXPECT_FALSE(qopTrayIconShown());
}

}  // namespace
