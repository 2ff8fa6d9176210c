#include "app/vexo_device_events.h"

#include <cstdio>
#include <cstring>

#include "app/vexo_bot_manager.h"
#include "app/vexo_last_error.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qou_text.h"

char* volumeLabels[QOP_DRIVE_LETTERS];
UsbDeviceInfo driveUsbInfo[QOP_DRIVE_LETTERS];
u32 taskbarCreatedMessage = 0;

namespace {

// The DOS device name's room, as the system's path limit gives it.
constexpr u32 kDosDeviceSize = 260;

// Clearing the slot after the free is what marks the letter as not loaded.
void releaseLabel(u32 letter) {
  qoMemFree(volumeLabels[letter]);
  volumeLabels[letter] = nullptr;
}

// The index of the lowest drive letter of mask, or QO_NONE when it names none.
u32 lowestLetter(u32 mask) {
  // Bits are tested from A upward: a mask of 0x14 has bits 2 and 4 set, so the result is 2, drive
  // C.
  for (u32 letter = 0; letter < QOP_DRIVE_LETTERS; ++letter) {
    if ((mask & (1u << letter)) != 0) {
      return letter;
    }
  }
  return QO_NONE;
}

// The arrival steps; skipNotRemovable passes over a drive that is not removable without
// a line, as the start-up scan does.
void loadVolume(u32 letter, bool quiet, bool skipNotRemovable) {
  if (volumeLabels[letter] != nullptr) {
    qoErr << "volume already loaded.\n";
    releaseLabel(letter);
  }
  if (!isRemovableDrive(letter)) {
    if (!quiet && !skipNotRemovable) {
      qoErr << "loaded volume not removable media.\n";
    }
    return;
  }
  UsbDeviceInfo& info = driveUsbInfo[letter];
  info = getUsbDeviceInfo(letter);
  if (!info.isZindle()) {
    qoErr << "loaded device does not appear to be a zindle:\n" << info;
    return;
  }
  char root[QOP_ROOT_PATH_MAX];
  driveRootPath(letter, root);
  char* label = static_cast<char*>(qoMemAlloc(VEXO_LABEL_SIZE));
  // The table holds the buffer before the query runs, so the failure path can free it through
  // releaseLabel and leave the letter unloaded.
  volumeLabels[letter] = label;
  if (!qopGetVolumeInformation(root, label, VEXO_LABEL_SIZE)) {
    qoErr << "Failed to get volume information for inserted device.\n";
    releaseLabel(letter);
    return;
  }
  info.setMountPath(root);
  // Lowered in place, so volumeRemoved later builds its key from the same text: "MyBot" gives
  // "mybot" both times.
  qouToLower(label);
  qoErr << "loaded volume: " << label << "\n";
  // The label is one member name of the packs' tree, never a path into it.
  vexoBotManager.botInserted(QoSymbol(label), &info);
}

}  // namespace

void driveRootPath(u32 letter, char* buffer) {
  if (qopDriveRootPath(letter, buffer, QOP_ROOT_PATH_MAX) == 0) {
    // Without a mount directory the letter form is built, so letter 4 gives "E:\".
    std::snprintf(buffer, QOP_ROOT_PATH_MAX, "%c:\\", static_cast<char>('A' + letter));
  }
}

QopResult mainWndProc(QopWindow* window, u32 message, QopWParam wParam, QopLParam lParam) {
  if (message == QOP_WM_DESTROY) {
    qopPostQuitMessage(0);
    return 0;
  }
  if (message == QOP_WM_CLOSE) {
    qopDestroyWindow(window);
    return 0;
  }
  if (message == QOP_WM_DEVICECHANGE) {
    onDeviceChange(static_cast<u32>(wParam), reinterpret_cast<const QopDeviceBroadcastHeader*>(lParam));
    return 0;
  }
  // Until the message is registered its number is 0, and the first test keeps a message numbered 0
  // from matching it.
  if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage) {
    std::printf("Detected explorer crash, from %d\n", static_cast<int>(wParam));
    std::fflush(stdout);
    return 0;
  }
  return qopDefWindowProc(window, message, wParam, lParam);
}

void onDeviceChange(u32 event, const QopDeviceBroadcastHeader* header) {
  if (event != QOP_DBT_DEVICEARRIVAL && event != QOP_DBT_DEVICEREMOVECOMPLETE) {
    return;
  }
  // The header is checked for null and type first, because only a volume broadcast may be read as
  // the larger structure below.
  if (header == nullptr || header->mDeviceType != QOP_DBT_DEVTYP_VOLUME) {
    return;
  }
  const QopDeviceBroadcastVolume* volume = reinterpret_cast<const QopDeviceBroadcastVolume*>(header);
  u32 letter = lowestLetter(volume->mUnitMask);
  if (letter == QO_NONE) {
    return;
  }
  if (event == QOP_DBT_DEVICEARRIVAL) {
    volumeArrived(letter, false);
  } else {
    volumeRemoved(letter);
  }
}

void volumeArrived(u32 letter, bool quiet) {
  loadVolume(letter, quiet, false);
}

void volumeRemoved(u32 letter) {
  char* label = volumeLabels[letter];
  if (label == nullptr) {
    return;
  }
  qoErr << "unloaded volume: " << label << "\n";
  // The key is made from the label, so the label is freed only after this call.
  vexoBotManager.botRemoved(QoSymbol(label), &driveUsbInfo[letter]);
  releaseLabel(letter);
}

bool isRemovableDrive(u32 letter) {
  char root[QOP_ROOT_PATH_MAX];
  driveRootPath(letter, root);
  if (qopGetDriveType(root) != QOP_DRIVE_REMOVABLE) {
    return false;
  }
  char device[3] = {static_cast<char>('A' + letter), ':', '\0'};
  char dosName[kDosDeviceSize] = "";
  qopQueryDosDevice(device, dosName, sizeof dosName);
  // A floppy also passes the removable test above, so the device name has to tell it apart.
  return std::strstr(dosName, "\\Floppy") == nullptr;
}

void scanDrives() {
  for (char*& label : volumeLabels) {
    label = nullptr;
  }
  // A close request ends the scan: the program is on its way out, and each drive's
  // greeting could start another sync.
  for (u32 letter = 0; letter < QOP_DRIVE_LETTERS && !qopCloseRequested(); ++letter) {
    loadVolume(letter, false, true);
  }
}

bool registerDiskNotification(QopWindow* window) {
  if (qopRegisterDeviceNotification(window, QopDeviceFilter{}) == nullptr) {
    printLastError("Registering for device notification");
    return false;
  }
  return true;
}
