// The tray icon: the program's icon in the desktop's notification area, with the tip
// "Manage your Zindles", whose click opens the web UI.
//
//   setupTrayIcon(window);  // once, with the window that hears the clicks
//   trayIconAdd();          // shows it; without a tray nothing happens
//   ...
//   // in the window's procedure, on the main thread:
//   case kVexoTrayCallbackMessage: handleTrayIconMessage(wParam, lParam); return 0;
//   ...
//   trayIconDelete();
//
// The drive manager's start-up calls none of this; an embedding caller does. The icon
// data is one record of the process, filled by setupTrayIcon. A failed tray call is
// silent: no tray, no icon, and the program goes on.
//
// Main thread only.
#pragma once

#include "libs/platform/qop_tray.h"
#include "libs/platform/qop_window.h"
#include "webui/vexo_tray_image.h"

inline constexpr u32 kVexoTrayIconId = 5000;
// The window's first message number of its own (WM_USER, 0x400) plus one.
inline constexpr u32 kVexoTrayCallbackMessage = 1025;
inline constexpr const char* kVexoTrayTip = "Manage your Zindles";

// The picture as the tray carries it: the image's words as ARGB32 bytes in network
// byte order, rows from the top. An image without pixels gives an empty icon.
QopIcon makeIconFromRgba(const VexoRgbaImage& image);

// Fills the icon data afresh: window, id 5000, the callback message, the icon and the
// tip, each with its flag.
void setupTrayIcon(QopWindow* window);
// Shows the icon of the data, or hides it.
void trayIconAdd();
void trayIconDelete();

// The icon data as setupTrayIcon left it.
const QopNotifyIconData& vexoTrayIconData();

// The callback message's handling: the primary click on the icon (wParam the icon's id,
// lParam QOP_WM_LBUTTONUP) opens the web UI for the inserted drives
// (openWebUiFromTray); every other click is ignored.
void handleTrayIconMessage(QopWParam wParam, QopLParam lParam);
