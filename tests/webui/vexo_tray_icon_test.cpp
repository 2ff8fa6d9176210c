#include "webui/vexo_tray_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/vexo_bot_manager.h"
#include "libs/runtime/qo_sink_stream.h"
#include "runtime/qo_capture_sink.h"
#include "support/fake_connected_state.h"
#include "support/fake_url_opener.h"
#include "support/session_bus.h"
#include "support/test_window.h"

namespace {

using Bytes = std::vector<u8>;

// Each word becomes alpha, red, green, blue, and the rows keep their order: the top row
// of the image is the first row of the pixmap.
TEST(VexoTrayIconTest, IconBytesAreArgbInNetworkOrderRowsFromTheTop) {
  const u32 twoByThree[] = {
      0x80FF4020, 0x01020304,  // top row
      0xFF000000, 0x00FFFFFF,  //
      0x11223344, 0xAABBCCDD,  // bottom row
  };
  QopIcon icon = makeIconFromRgba(VexoRgbaImage{3, 2, twoByThree});
  EXPECT_EQ(icon.mWidth, 2);
  EXPECT_EQ(icon.mHeight, 3);
  EXPECT_EQ(icon.mArgb, (Bytes{0x80, 0xFF, 0x40, 0x20, 0x01, 0x02, 0x03, 0x04,  //
                               0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,  //
                               0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD}));

  for (VexoRgbaImage empty :
       {VexoRgbaImage{3, 2, nullptr}, VexoRgbaImage{0, 2, twoByThree}, VexoRgbaImage{3, 0, twoByThree}}) {
    QopIcon none = makeIconFromRgba(empty);
    EXPECT_EQ(none.mWidth, 0);
    EXPECT_TRUE(none.mArgb.empty());
  }
}

// The plug's row: five clear pixels, six of the plug's metal, five clear.
Bytes plugRow() {
  Bytes row;
  for (int column = 0; column < 16; ++column) {
    bool metal = column >= 5 && column <= 10;
    Bytes pixel = metal ? Bytes{0xFF, 0xB4, 0xB4, 0xBC} : Bytes{0, 0, 0, 0};
    row.insert(row.end(), pixel.begin(), pixel.end());
  }
  return row;
}

TEST(VexoTrayIconTest, SetupFillsTheRecordWithTheBuiltInPicture) {
  setupTrayIcon(nullptr);
  const QopNotifyIconData& data = vexoTrayIconData();
  EXPECT_EQ(data.mId, 5000u);
  EXPECT_EQ(data.mCallbackMessage, 1025u);
  EXPECT_EQ(data.mFlags, QOP_NIF_MESSAGE | QOP_NIF_ICON | QOP_NIF_TIP);
  EXPECT_STREQ(data.mTip, "Manage your Zindles");
  ASSERT_EQ(data.mIcon.mWidth, 16);
  ASSERT_EQ(data.mIcon.mHeight, 16);
  // Upright: the plug is on top, the rounded end of the body at the bottom.
  EXPECT_EQ(Bytes(data.mIcon.mArgb.begin(), data.mIcon.mArgb.begin() + 64), plugRow());
  const u8* bottomLeft = &data.mIcon.mArgb[15 * 64];
  EXPECT_EQ(bottomLeft[4 * 4], 0xFF);
  EXPECT_EQ(bottomLeft[3 * 4], 0x00);
}

// The icon as the tray sees it, read back over a bus of the test's own.
TEST(VexoTrayIconTest, TheTrayReadsTheTipAndThePicture) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  setupTrayIcon(nullptr);
  trayIconAdd();
  ASSERT_TRUE(tray.watcher.waitForRegistration());
  const std::string name = tray.watcher.registered()[0].service;
  EXPECT_EQ(name, qopTrayItemName(5000));

  BusClient client(tray.bus.address());
  BusClient::ToolTip tip;
  ASSERT_TRUE(client.toolTip(name, &tip));
  EXPECT_EQ(tip.title, "Manage your Zindles");
  std::vector<BusClient::Pixmap> pixmaps;
  ASSERT_TRUE(client.pixmaps(name, "IconPixmap", &pixmaps));
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 16);
  EXPECT_EQ(pixmaps[0].height, 16);
  ASSERT_EQ(pixmaps[0].argb.size(), 16u * 16u * 4u);
  EXPECT_EQ(Bytes(pixmaps[0].argb.begin(), pixmaps[0].argb.begin() + 64), plugRow());

  trayIconDelete();
  EXPECT_TRUE(tray.watcher.waitForNameGone(name));
}

// Without a tray the calls do nothing and say nothing.
TEST(VexoTrayIconTest, WithoutATrayTheCallsAreSilent) {
  TempDir dir;
  SessionBusAddress nowhere("unix:path=" + dir.file("no-bus"));
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);
  setupTrayIcon(nullptr);
  trayIconAdd();
  EXPECT_FALSE(qopTrayIconShown());
  trayIconDelete();
  EXPECT_EQ(err.text(), "");
}

QopResult trayWindowProcedure(QopWindow*, u32 message, QopWParam wParam, QopLParam lParam) {
  if (message == kVexoTrayCallbackMessage) {
    handleTrayIconMessage(wParam, lParam);
  }
  return 0;
}

// The whole road of a click: the tray's Activate, the callback message on the window's
// queue, and the opener on the main thread with the one inserted drive's page. The menu
// request opens nothing.
TEST(VexoTrayIconTest, AClickOpensTheInsertedDrivesPage) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  TestWindow window("tray-click-test", trayWindowProcedure);
  ASSERT_NE(window.get(), nullptr);
  vexoBotManager.insertForTesting(QoSymbol("BLUE & GOLD"), QoSymbol("SN#1"));
  ConnectedState offline(false);
  FakeUrlOpener opener;
  QoCaptureSink err(qoErr, QoCaptureSink::kSilence);

  setupTrayIcon(window.get());
  trayIconAdd();
  BusClient client(tray.bus.address());
  EXPECT_TRUE(client.click(qopTrayItemName(5000), "ContextMenu"));
  EXPECT_TRUE(client.click(qopTrayItemName(5000), "Activate"));
  trayIconDelete();
  ASSERT_TRUE(window.dispatchWaiting());

  const std::string address = "http://127.0.0.1:9293/?site=BLUE%20%26%20GOLD&sn=SN%231";
  EXPECT_EQ(err.text(), "WebUI from tray opening: " + address + "\n");
  EXPECT_TRUE(opener.waitUntilReaped());
  std::vector<FakeUrlOpener::Call> calls = opener.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].arguments, std::vector<std::string>{address});
  vexoBotManager.removeForTesting(QoSymbol("BLUE & GOLD"));
}

}  // namespace
