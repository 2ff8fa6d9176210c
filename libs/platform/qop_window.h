// The hidden window and its message queue: the one window through which the drive
// manager hears about drives that come and go and about the request to close. Nothing
// is ever drawn: a window is a record of its class's window procedure and its state, and
// the queue is ours.
//
//   QopMessage message;
//   u32 taskbarCreated = qopRegisterWindowMessage("TaskbarCreated");
//   qopRegisterClass("quillet", mainWndProc);
//   QopWindow* window = qopCreateWindow("quillet", "zindle", 240, 120);
//   qopRegisterDeviceNotification(window, QopDeviceFilter{});
//   while (qopGetMessage(&message) > 0) {
//     qopTranslateMessage(&message);
//     qopDispatchMessage(&message);
//   }
//   return static_cast<int>(message.mWParam);  // the code given to qopPostQuitMessage
//
// qopGetMessage blocks in poll() over three sources and turns each into messages, in
// this order: messages posted with qopPostMessage (from any thread); close requests
// (SIGTERM, SIGINT and SIGHUP, qop_close_signals.h), each one WM_CLOSE to every live
// window; and changes of the mount table (qop_mount_watch.h), after which the volume
// table (qop_volume.h) is scanned again and every window registered for device
// notifications receives one WM_DEVICECHANGE per drive letter that changed: first a
// removal for each letter that lost its volume, then an arrival for each letter that
// gained one, each in letter order. Because every message names one letter, a handler
// that looks only at the lowest bit of the unit mask misses none.
//
// Closing: WM_CLOSE's handler calls qopDestroyWindow, which sends WM_DESTROY to the
// window procedure at once and drops the window's waiting messages; WM_DESTROY's handler
// calls qopPostQuitMessage(0), and qopGetMessage then returns 0 with that code.
//
// Windows, classes and the loop belong to the main thread; qopPostMessage may be called
// from any thread. Every failing call sets the layer's last error (qopLastError).
#pragma once

#include <cstdint>

#include "libs/platform/qop_device.h"
#include "libs/platform/qop_types.h"

// Window messages, numbered as the drive manager's window procedure knows them.
inline constexpr u32 QOP_WM_DESTROY = 0x0002;
inline constexpr u32 QOP_WM_CLOSE = 0x0010;
inline constexpr u32 QOP_WM_QUIT = 0x0012;
inline constexpr u32 QOP_WM_DEVICECHANGE = 0x0219;
// Messages named by text (qopRegisterWindowMessage) take numbers from here to 0xFFFF.
inline constexpr u32 QOP_FIRST_REGISTERED_MESSAGE = 0xC000;
inline constexpr u32 QOP_LAST_REGISTERED_MESSAGE = 0xFFFF;

// WM_DEVICECHANGE events (its wParam).
inline constexpr u32 QOP_DBT_DEVICEARRIVAL = 0x8000;
inline constexpr u32 QOP_DBT_DEVICEREMOVECOMPLETE = 0x8004;
// Device types of a broadcast header.
inline constexpr u32 QOP_DBT_DEVTYP_VOLUME = 2;
inline constexpr u32 QOP_DBT_DEVTYP_DEVICEINTERFACE = 5;

// qopShowWindow's mode that keeps a window hidden (every window is).
inline constexpr i32 QOP_SW_HIDE = 0;

using QopWParam = std::uintptr_t;
using QopLParam = std::intptr_t;
using QopResult = std::intptr_t;

struct QopWindow;
using QopWindowProc = QopResult (*)(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam);

// What a WM_DEVICECHANGE's lParam points at: a header that names the kind of device,
// followed, for QOP_DBT_DEVTYP_VOLUME, by the rest of a QopDeviceBroadcastVolume.
struct QopDeviceBroadcastHeader {
  u32 mSize;        // of the whole broadcast record
  u32 mDeviceType;  // QOP_DBT_DEVTYP_*
  u32 mReserved;
};
struct QopDeviceBroadcastVolume {
  QopDeviceBroadcastHeader mHeader;
  u32 mUnitMask;  // bit 0 = A: the letters the event is about
  u16 mFlags;     // 0: a local volume whose medium itself came or went
};

struct QopMessage {
  QopWindow* mWindow = nullptr;
  u32 mMessage = 0;
  QopWParam mWParam = 0;
  QopLParam mLParam = 0;
  // The volume record of a WM_DEVICECHANGE that the layer made. Its lParam points here,
  // so the message must stay where qopGetMessage wrote it until it has been dispatched.
  QopDeviceBroadcastVolume mVolume = {};
};

// The device class to be told about; the only class there is: disks, whose volumes
// arrive and go.
struct QopDeviceFilter {
  u32 mDeviceType = QOP_DBT_DEVTYP_DEVICEINTERFACE;
  const char* mClass = QOP_DISK_INTERFACE_CLASS;  // letter case does not matter
};
struct QopDeviceNotification;

// The message number for a name, from QOP_FIRST_REGISTERED_MESSAGE up; the same name
// always gives the same number. 0 for a null or empty name (EINVAL) or when every number
// is taken (ENOSPC).
u32 qopRegisterWindowMessage(const char* name);

// Registers a window class. False for a null or empty name or a null procedure (EINVAL),
// a name already registered (EEXIST) and fault "window-class" (ENOMEM).
bool qopRegisterClass(const char* name, QopWindowProc procedure);

// A new window of a registered class. It is never shown, so its title and size are
// taken for the caller's sake and not kept. Creating it installs the close-request
// handlers (qop_close_signals.h) and scans the volume table, so that later scans report
// changes against what the window's owner can see. Null for an unknown class (ENOENT),
// when the handlers cannot be installed, and fault "window-create" (ENOMEM).
QopWindow* qopCreateWindow(const char* className, const char* title, i32 width, i32 height);
// True while the window lives (made and not yet destroyed).
bool qopIsWindow(const QopWindow* window);
// Windows are never visible, and there is nothing to paint or translate: these do nothing.
void qopShowWindow(QopWindow* window, i32 showMode);
void qopUpdateWindow(QopWindow* window);
void qopTranslateMessage(const QopMessage* message);

// Sends WM_DESTROY to the window's procedure and returns after it, then forgets the
// window: its waiting messages are dropped, later posts to it fail and its device
// notifications end. False (EBADF) for a window that does not live or is being destroyed.
bool qopDestroyWindow(QopWindow* window);

// Queues a message for a live window; false (EBADF) for any other.
bool qopPostMessage(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam);
// Queues WM_DEVICECHANGE with event as wParam and a volume record {its size,
// QOP_DBT_DEVTYP_VOLUME, 0, unitMask, 0} that the retrieved message carries in mVolume.
bool qopPostVolumeBroadcast(QopWindow* window, u32 event, u32 unitMask);
// Asks the loop to end: once no posted message is waiting, qopGetMessage returns 0 with
// QOP_WM_QUIT and exitCode as its wParam.
void qopPostQuitMessage(i32 exitCode);

// The next message, waiting until there is one. Returns 1 with a message for a window,
// 0 with QOP_WM_QUIT after qopPostQuitMessage (the request is then used up), or -1 when
// message is null (EINVAL) or waiting fails (errno set).
i32 qopGetMessage(QopMessage* message);
// Calls the procedure of the message's window and returns its result; 0 when the window
// does not live any more.
QopResult qopDispatchMessage(const QopMessage* message);
// What a window procedure returns for a message it does not handle: 0.
QopResult qopDefWindowProc(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam);

// Tells the window about disk volumes that arrive and go (see the top). Succeeds when
// the mount table can be watched; then scans the volume table at once, so that a change
// since the window's creation reaches the window too. Null for a window that does not
// live (EBADF), a filter for another class (EINVAL), or when the mount table cannot be
// opened or watched (errno set; ENOENT when there is none). The registration lasts as
// long as the window.
QopDeviceNotification* qopRegisterDeviceNotification(QopWindow* window, const QopDeviceFilter& filter);

// Testing aid: forgets every class, window, registered message, registration and
// waiting message, and closes the mount-table watch. The close-request handlers stay.
void qopResetWindowingForTesting();
