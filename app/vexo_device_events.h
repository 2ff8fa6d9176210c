// The hidden window's side of the drive manager: the window procedure, and what happens
// when a volume arrives or goes. Every drive event is handled to its end on the main
// thread: the letter's drive is tested and identified, its lower-cased volume label
// becomes the drive key, and the bot manager hears that the Zindle came or went.
//
//   taskbarCreatedMessage = qopRegisterWindowMessage("TaskbarCreated");
//   qopRegisterClass("quillet", mainWndProc);
//   QopWindow* window = qopCreateWindow("quillet", "zindle", 240, 120);
//   scanDrives();                        // the Zindles already inserted, A to Z
//   registerDiskNotification(window);    // the arrivals and removals from now on
//
// A letter's root path is its mount directory with a "/" (the letter form "E:\" while
// no volume is on it); it is what the drive queries take and what a Zindle's record
// keeps as its mount path.
#pragma once

#include "app/usb_device_info.h"
#include "libs/platform/qop_volume.h"
#include "libs/platform/qop_window.h"
#include "libs/runtime/qo_types.h"

// The room of a volume label, its terminator included.
inline constexpr u32 VEXO_LABEL_SIZE = 256;

// Per drive letter (0 = A): the lower-cased label of the Zindle loaded there, or null.
extern char* volumeLabels[QOP_DRIVE_LETTERS];
// Per drive letter: the identity of the drive that last arrived there.
extern UsbDeviceInfo driveUsbInfo[QOP_DRIVE_LETTERS];
// The number of the "TaskbarCreated" message; 0 until it is registered.
extern u32 taskbarCreatedMessage;

// WM_DESTROY posts the quit message with code 0, WM_CLOSE destroys the window,
// WM_DEVICECHANGE goes to onDeviceChange, the taskbar message is reported on standard
// output; each gives 0. Anything else goes to the default procedure.
QopResult mainWndProc(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam);
// Handles the arrival or removal of a volume for the lowest letter of the broadcast's
// unit mask; any other event or device type is ignored.
void onDeviceChange(u32 event, const QopDeviceBroadcastHeader* header);
// A volume came on letter: a removable Zindle is loaded and inserted. quiet leaves out
// the line for a drive that is not removable.
void volumeArrived(u32 letter, bool quiet);
// A volume went from letter: a loaded Zindle is removed; any other letter is left alone.
void volumeRemoved(u32 letter);
// The drive is removable media and no floppy.
bool isRemovableDrive(u32 letter);
// Inserts every Zindle present, in letter order; drives that are not removable are
// passed over without a line.
void scanDrives();
// Asks for the disk volumes' arrivals and removals; false after the error line.
bool registerDiskNotification(QopWindow* window);
// Copies the letter's root path into buffer (QOP_ROOT_PATH_MAX bytes).
void driveRootPath(u32 letter, char* buffer);
