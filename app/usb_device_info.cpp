#include "app/usb_device_info.h"

#include <cstring>

#include "libs/platform/qop_device.h"
#include "libs/platform/qop_error.h"
#include "libs/platform/qop_volume.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qou_text.h"

namespace {

// The device paths' parts, compiled once; each fills its own match record.
QoRegex usbStorageRegex("usbstor");
QoRegex vendorRegex("ven_([^&#]+)");
QoRegex productRegex("prod_([^&#]+)");
QoRegex revisionRegex("rev_([^&#]+)");
QoRegex serialRegex("&[^#]*#([^&#]+)");

// The word of the product line, in the lower case that vendor and product are kept in.
constexpr char kZindleWord[] = "vexo";
// The longest disk interface detail read; longer paths are skipped.
constexpr u32 kDetailMax = 1024;

QoSymbol plainSymbol(const char* text) {
  return text == nullptr || text[0] == '\0' ? QoSymbol() : QoSymbol(text);
}

QoSymbol lowerCaseSymbol(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    return QoSymbol();
  }
  QoCbuf lower(text);
  qouToLower(lower.buffer());
  return QoSymbol(lower.buffer());
}

bool containsZindleWord(QoSymbol field) {
  return field.id() != 0 && std::strstr(field.text(), kZindleWord) != nullptr;
}

void dumpField(QoStream& stream, const char* label, QoSymbol field) {
  if (field.id() != 0) {
    stream << label << field << "\n";
  }
}

// Sets a field from group 1 of pattern; a pattern that does not match leaves it.
void setFromPattern(QoRegex& pattern, const char* path, UsbDeviceInfo& info, void (UsbDeviceInfo::*set)(const char*)) {
  if (pattern.search(path, pattern.ownMatch())) {
    (info.*set)(regexCaptureSymbol(pattern.ownMatch(), 1));
  }
}

// Reads the interface's device path into path; false for a path that is absent, empty
// or longer than the detail buffer.
bool readInterfacePath(QopDiskInterfaces* interfaces, const QopDiskInterface& disk, char (&path)[kDetailMax]) {
  u32 needed = 0;
  qopGetDiskInterfaceDetail(interfaces, disk, nullptr, 0, &needed);
  if (needed == 0 || needed > kDetailMax) {
    return false;
  }
  return qopGetDiskInterfaceDetail(interfaces, disk, path, kDetailMax, nullptr);
}

void takeIdentity(const char* path, UsbDeviceInfo& info) {
  setFromPattern(vendorRegex, path, info, &UsbDeviceInfo::setVendor);
  setFromPattern(productRegex, path, info, &UsbDeviceInfo::setProduct);
  setFromPattern(serialRegex, path, info, &UsbDeviceInfo::setSerial);
  setFromPattern(revisionRegex, path, info, &UsbDeviceInfo::setRevision);
}

// Every disk interface with the volume's number and a USB mass-storage path lends the
// record its fields; the walk goes on, so a later match overwrites an earlier one.
void matchDiskInterfaces(QopDiskInterfaces* interfaces, u32 volumeNumber, UsbDeviceInfo& info) {
  QopDiskInterface disk;
  for (u32 index = 0; qopEnumDiskInterfaces(interfaces, index, disk); ++index) {
    char path[kDetailMax];
    if (!readInterfacePath(interfaces, disk, path)) {
      continue;
    }
    QopDevice* device = qopOpenDevice(path);
    if (device == nullptr) {
      continue;
    }
    if (storageDeviceNumber(device) == volumeNumber && usbStorageRegex.search(path, usbStorageRegex.ownMatch())) {
      takeIdentity(path, info);
    }
    qopCloseDevice(device);
  }
}

}  // namespace

void UsbDeviceInfo::setVendor(const char* text) {
  mVendor = lowerCaseSymbol(text);
}

void UsbDeviceInfo::setProduct(const char* text) {
  mProduct = lowerCaseSymbol(text);
}

void UsbDeviceInfo::setRevision(const char* text) {
  mRevision = plainSymbol(text);
}

void UsbDeviceInfo::setSerial(const char* text) {
  mSerial = plainSymbol(text);
}

void UsbDeviceInfo::setMountPath(const char* text) {
  mMountPath = plainSymbol(text);
}

bool UsbDeviceInfo::isZindle() const {
  return containsZindleWord(mVendor) || containsZindleWord(mProduct);
}

QoStream& operator<<(QoStream& stream, const UsbDeviceInfo& info) {
  stream << "UsbDeviceInfo:\n" << qoIndent();
  dumpField(stream, "Vendor ID:      ", info.vendor());
  dumpField(stream, "Product ID:     ", info.product());
  dumpField(stream, "Revision:       ", info.revision());
  dumpField(stream, "Serial Number:  ", info.serial());
  dumpField(stream, "Mount Path:     ", info.mountPath());
  return stream << qoUnindent();
}

u32 storageDeviceNumber(QopDevice* device) {
  QopStorageDeviceNumber number;
  if (!qopGetStorageDeviceNumber(device, number)) {
    qoErr << "Error getting device number for device: " << static_cast<i32>(qopLastError()) << "\n";
    return QO_NONE;
  }
  return number.mDeviceNumber;
}

const char* regexCaptureSymbol(const QoRegexMatch& match, u32 group) {
  QoStrRef capture = match.capture(group);
  if (capture.data() == nullptr) {
    return nullptr;
  }
  return QoSymbol(capture.data(), static_cast<int>(capture.length())).text();
}

UsbDeviceInfo getUsbDeviceInfo(u32 letter) {
  UsbDeviceInfo info;
  char driveLetter = letter < QOP_DRIVE_LETTERS ? static_cast<char>('A' + letter) : '?';
  const char volumePath[] = {'\\', '\\', '.', '\\', driveLetter, ':', '\0'};
  QopDevice* volume = qopOpenDevice(volumePath);
  if (volume == nullptr) {
    qoErr << "Can't get device handle for " << volumePath << "\n";
    return info;
  }
  u32 volumeNumber = storageDeviceNumber(volume);
  qopCloseDevice(volume);
  if (volumeNumber == QO_NONE) {
    return info;
  }
  QopDiskInterfaces* interfaces = qopGetDiskInterfaces();
  if (interfaces == nullptr) {
    qoErr << "Failed to get device interfaces\n";
    return info;
  }
  matchDiskInterfaces(interfaces, volumeNumber, info);
  qopDestroyDiskInterfaces(interfaces);
  return info;
}
