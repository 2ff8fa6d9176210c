// The notification-area icon: one icon of the program in the desktop's tray, shown as a
// StatusNotifierItem on the session bus, the tray protocol of today's desktops, and
// spoken through sd-bus.
//
//   QopNotifyIconData data;
//   data.mWindow = window;
//   data.mId = 5000;
//   data.mFlags = QOP_NIF_MESSAGE | QOP_NIF_ICON | QOP_NIF_TIP;
//   data.mCallbackMessage = 1025;
//   data.mIcon = icon;                        // ARGB32 bytes, rows from the top
//   std::snprintf(data.mTip, sizeof data.mTip, "%s", "Manage your Zindles");
//   qopShellNotifyIcon(QOP_NIM_ADD, &data);   // shows it
//   ...
//   qopShellNotifyIcon(QOP_NIM_DELETE, &data);
//
// Adding connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the user's bus
// under $XDG_RUNTIME_DIR), takes the name "org.kde.StatusNotifierItem-<pid>-<id>",
// serves the item at "/StatusNotifierItem" and registers that name with the watcher
// "org.kde.StatusNotifierWatcher". The item's properties: Id (the program's name), Title
// and ToolTip's title (the tip), Category "ApplicationStatus", Status "Active" and
// IconPixmap (the icon). A click on the icon posts the callback message to the window,
// with the icon's id as wParam and the click as lParam (QOP_WM_LBUTTONUP for the
// primary click, QOP_WM_MBUTTONUP for the secondary, QOP_WM_RBUTTONUP for the menu
// request), so that the window's owner handles it on its own thread. Deleting closes the
// connection: the bus drops the name, which is how the watcher learns that the item is
// gone (the protocol has no call to unregister).
//
// From the add on, a thread of the layer owns the connection and answers the bus: the
// tray reads the item's properties whenever it likes, and it must be answered even while
// the program's own thread is busy, or waits in a loop other than the window's.
//
// Every bus exchange of an add has one time limit, kQopTrayTimeLimitMilliseconds in
// all; past it the add fails. No session bus, no watcher, or a watcher that refuses the
// item: the add fails and nothing is shown. Nothing here writes to the diagnostic
// streams; the caller decides what a failure means (the program keeps it silent).
//
// Safe on any thread; one icon at a time. An add holds off the other calls until it is
// done, within its time limit.
#pragma once

#include <string>
#include <vector>

#include "libs/platform/qop_types.h"
#include "libs/platform/qop_window.h"

// The actions of qopShellNotifyIcon.
inline constexpr u32 QOP_NIM_ADD = 0;
inline constexpr u32 QOP_NIM_DELETE = 2;

// Which parts of the icon data count: the callback message, the icon, the tip.
inline constexpr u32 QOP_NIF_MESSAGE = 0x1;
inline constexpr u32 QOP_NIF_ICON = 0x2;
inline constexpr u32 QOP_NIF_TIP = 0x4;

// The clicks, as the callback message's lParam names them.
inline constexpr u32 QOP_WM_LBUTTONUP = 0x0202;
inline constexpr u32 QOP_WM_RBUTTONUP = 0x0205;
inline constexpr u32 QOP_WM_MBUTTONUP = 0x0208;

// How long an add may wait for the bus, the name and the watcher together.
inline constexpr u32 kQopTrayTimeLimitMilliseconds = 5000;

// An icon's picture in the form the tray protocol carries it: mWidth by mHeight pixels,
// rows from the top, each pixel four bytes in network byte order: alpha, red, green,
// blue.
struct QopIcon {
  i32 mWidth = 0;
  i32 mHeight = 0;
  std::vector<u8> mArgb;
};

struct QopNotifyIconData {
  QopWindow* mWindow = nullptr;  // receives the callback message
  u32 mId = 0;                   // tells the program's icons apart; part of the bus name
  u32 mFlags = 0;                // QOP_NIF_*
  u32 mCallbackMessage = 0;
  QopIcon mIcon;
  char mTip[128] = {};  // NUL-terminated
};

// Adds (QOP_NIM_ADD) or deletes (QOP_NIM_DELETE) the icon of data. The data is copied
// at the add; a delete needs only the window and the id to match. True when done; false
// with the layer's last error set for a null data or an unknown action (EINVAL), an add
// while an icon is shown (EEXIST), a delete of an icon that is not shown (ENOENT), an
// add past its time limit (ETIMEDOUT), and the bus's own errors (no bus, no watcher,
// a name or registration refused: ENOENT, ECONNREFUSED, EACCES and the like).
bool qopShellNotifyIcon(u32 action, const QopNotifyIconData* data);

// True while an icon is shown (added and not yet deleted).
bool qopTrayIconShown();

// The bus name that the item of the given id takes in this process.
std::string qopTrayItemName(u32 id);
