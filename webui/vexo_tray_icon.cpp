#include "webui/vexo_tray_icon.h"

#include <cstdio>

#include "app/vexo_bot_manager.h"
#include "webui/vexo_browser_opener.h"

namespace {

// The protocol's sizes are 32-bit signed; a tray icon is far smaller anyway.
constexpr u32 kLargestSide = 1024;

QopNotifyIconData trayIconData;

void putWord(u8* bytes, u32 pixel) {
  bytes[0] = static_cast<u8>(pixel >> 24);  // alpha
  bytes[1] = static_cast<u8>(pixel >> 16);  // red
  bytes[2] = static_cast<u8>(pixel >> 8);   // green
  bytes[3] = static_cast<u8>(pixel);        // blue
}

}  // namespace

QopIcon makeIconFromRgba(const VexoRgbaImage& image) {
  QopIcon icon;
  if (image.mPixels == nullptr || image.mWidth == 0 || image.mHeight == 0 || image.mWidth > kLargestSide ||
      image.mHeight > kLargestSide) {
    return icon;
  }
  const u32 width = image.mWidth;
  const u32 height = image.mHeight;
  icon.mWidth = static_cast<i32>(width);
  icon.mHeight = static_cast<i32>(height);
  icon.mArgb.resize(static_cast<size_t>(width) * height * 4);
  for (u32 sourceRow = 0; sourceRow < height; ++sourceRow) {
    // Source row r, counted from the top, goes to the pixmap's row r, so that the
    // picture stands upright: a pixmap's rows run from the top, as the image's do, where
    // a bottom-up bitmap would take it at row height - 1 - r.
    const u32 pixmapRow = sourceRow;
    const u32* source = image.mPixels + static_cast<size_t>(sourceRow) * width;
    u8* destination = icon.mArgb.data() + static_cast<size_t>(pixmapRow) * width * 4;
    for (u32 column = 0; column < width; ++column) {
      putWord(destination + column * 4, source[column]);
    }
  }
  return icon;
}

void setupTrayIcon(QopWindow* window) {
  trayIconData = QopNotifyIconData{};
  trayIconData.mWindow = window;
  trayIconData.mId = kVexoTrayIconId;
  trayIconData.mFlags = QOP_NIF_MESSAGE | QOP_NIF_ICON | QOP_NIF_TIP;
  trayIconData.mCallbackMessage = kVexoTrayCallbackMessage;
  trayIconData.mIcon = makeIconFromRgba(vexoTrayImage);
  std::snprintf(trayIconData.mTip, sizeof trayIconData.mTip, "%s", kVexoTrayTip);
}

void trayIconAdd() { qopShellNotifyIcon(QOP_NIM_ADD, &trayIconData); }

void trayIconDelete() { qopShellNotifyIcon(QOP_NIM_DELETE, &trayIconData); }

const QopNotifyIconData& vexoTrayIconData() { return trayIconData; }

void handleTrayIconMessage(QopWParam wParam, QopLParam lParam) {
  if (wParam == kVexoTrayIconId && lParam == QOP_WM_LBUTTONUP) {
    openWebUiFromTray(vexoBotManager.insertedBots());
  }
}
