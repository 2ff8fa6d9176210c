/*
 * Answers disk questions from sysfs text and links alone. Enumeration lists the block class, keeps
 * the whole disks that have hardware behind them and builds a device path for each from firmware
 * attributes. Opening goes the other way: a drive letter leads through its device number to a
 * link, while a disk path is looked up by enumerating again and comparing. An open device holds
 * just that link, and a number query climbs from the resolved node to the whole disk, so a volume
 * and its disk report the same number.
 */
#include "libs/platform/qop_device.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "libs/platform/qop_fault.h"
#include "libs/platform/qop_sysfs.h"
#include "libs/platform/qop_test_root.h"
#include "libs/platform/qop_volume.h"

struct QopDevice {
  std::string mLink;  // the sysfs link of the block device, resolved at every query
};

// The kernel name leads back to the sysfs link; the path is what callers see and hand to
// qopOpenDevice.
struct DiskEntry {
  std::string mName;
  std::string mPath;
};

// A snapshot: an index keeps naming the same disk for as long as the set lives, even when disks
// come or go meanwhile.
struct QopDiskInterfaces {
  std::vector<DiskEntry> mDisks;
};

namespace {

// The encoded device number has 12 bits of major and 20 of minor, as the kernel's own.
constexpr u32 kMajorLimit = 1u << 12;
constexpr u32 kMinorLimit = 1u << 20;
// The interface class of USB mass storage, whatever the driver (bulk-only or UAS).
constexpr char kMassStorageClass[] = "08";

bool failWith(int error) {
  errno = error;
  return false;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The CRC-32 of zlib (reflected polynomial 0xEDB88320); a few bytes per disk, so bitwise.
u32 crc32Of(const std::string& text) {
  u32 crc = 0xFFFFFFFFu;
  for (unsigned char byte : text) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is applied only for a set bit.
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// A firmware text made safe for a device path: blanks, control and non-ASCII bytes and
// the path's own separators become '_'.
std::string pathField(const std::string& text) {
  std::string field = text;
  for (char& c : field) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == ',' || c == '&' || c == '#' || c == '\\') {
      c = '_';
    }
  }
  return field;
}

// The fallback attribute is tried only when the first cannot be read; one that reads as empty
// stays empty.
std::string attributeOr(const std::string& directory, const char* name, const char* fallback = nullptr) {
  std::string value;
  if (qopReadAttribute(directory, name, value) || fallback == nullptr) {
    return value;
  }
  qopReadAttribute(directory, fallback, value);
  return value;
}

// The real path of the root prefix, to which a sysfs path is relative.
std::string realRoot() {
  std::string root;
  return qopRealPath(qopTestRoot().empty() ? "/" : qopTestRoot(), root) ? root : "/";
}

// Keeps a checksum of the path independent of where the test root lies: with the root /tmp/r,
// /tmp/r/sys/devices/x becomes /sys/devices/x. The root "/" is left alone, since cutting it would
// take the leading slash.
std::string relativeToRoot(const std::string& path, const std::string& root) {
  return root != "/" && startsWith(path, root.c_str()) ? path.substr(root.size()) : path;
}

// The first directory at or above device that is a USB interface (has bInterfaceClass),
// searched up to the sysfs root.
bool findUsbInterface(const std::string& device, std::string& interface) {
  std::string sysRoot;
  if (!qopRealPath(qopSystemPath("/sys"), sysRoot)) {
    return false;
  }
  // The slash after the root keeps a sibling such as /sys2 from matching and ends the climb at the
  // root itself, which is not examined.
  for (std::string at = device; startsWith(at, (sysRoot + "/").c_str()); at = qopParentDirectory(at)) {
    if (qopHasAttribute(at, "bInterfaceClass")) {
      interface = at;
      return true;
    }
  }
  return false;
}

// The last number of a SCSI address "host:channel:target:lun"; "0" for anything else.
std::string logicalUnitOf(const std::string& device) {
  std::string address = qopBaseName(device);
  size_t colon = address.rfind(':');
  std::string unit = colon == std::string::npos ? "" : address.substr(colon + 1);
  // Digits are required because other device names contain colons too: "6:0:0:2" gives "2", but
  // "1-1:1.0" leaves "1.0" and so gives "0".
  bool digits = !unit.empty() && std::all_of(unit.begin(), unit.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits ? unit : "0";
}

std::string usbSerialOf(const std::string& usbDevice) {
  std::string serial = pathField(attributeOr(usbDevice, "serial"));
  if (!serial.empty()) {
    return serial;
  }
  char checksum[9];
  std::snprintf(checksum, sizeof checksum, "%08x", crc32Of(relativeToRoot(usbDevice, realRoot())));
  // pathField turns '&' into '_', so a serial read from a device cannot begin with "0&" and be
  // taken for a generated one.
  return std::string("0&") + checksum;
}

// Here device is the resolved "device" link, not the block node. The nearest USB interface above
// it decides the form: if its class is not mass storage, the disk gets the scsi form, where the
// kernel name tells two disks of the same model apart.
std::string interfacePathOf(const std::string& name, const std::string& device) {
  std::string identity = "disk&ven_" + pathField(attributeOr(device, "vendor")) + "&prod_" +
                         pathField(attributeOr(device, "model", "name")) + "&rev_" +
                         pathField(attributeOr(device, "rev"));
  std::string interface;
  if (findUsbInterface(device, interface) && attributeOr(interface, "bInterfaceClass") == kMassStorageClass) {
    std::string usbDevice = qopParentDirectory(interface);
    return "\\\\?\\usbstor#" + identity + "#" + usbSerialOf(usbDevice) + "&" + logicalUnitOf(device) + "#" +
           QOP_DISK_INTERFACE_CLASS;
  }
  return "\\\\?\\scsi#" + identity + "#" + pathField(name) + "&0#" + QOP_DISK_INTERFACE_CLASS;
}

std::string classLink(const std::string& name) {
  return qopSystemPath("/sys/class/block/") + name;
}

// The whole disks on hardware, in kernel-name order, with their interface paths.
bool enumerateDisks(std::vector<DiskEntry>& disks) {
  DIR* blockClass = opendir(qopSystemPath("/sys/class/block").c_str());
  if (blockClass == nullptr) {
    return false;
  }
  std::vector<std::string> names;
  while (dirent* item = readdir(blockClass)) {
    if (item->d_name[0] != '.') {
      names.push_back(item->d_name);
    }
  }
  closedir(blockClass);
  // readdir promises no order, and callers address disks by index. The order is bytewise, so
  // "sdaa" comes before "sdb".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string node, device;
    // Partitions are listed beside their disks and are left out here. An entry that vanished after
    // the listing no longer resolves and is skipped as well, without failing the enumeration.
    if (!qopRealPath(classLink(name), node) || qopHasAttribute(node, "partition") ||
        !qopRealPath(node + "/device", device)) {
      continue;
    }
    disks.push_back({name, interfacePathOf(name, device)});
  }
  return true;
}

// "\\.\X:"
bool isVolumePath(const char* path) {
  // Checks the shape only; volumeLink judges the letter. Each test guards the next: path[5] may be
  // read only because path[4] is not the terminator.
  return std::strncmp(path, "\\\\.\\", 4) == 0 && path[4] != '\0' && path[5] == ':' && path[6] == '\0';
}

bool volumeLink(const char* path, std::string& link) {
  i32 letter = qopLetterOfDrivePath(path + 4);
  u32 major = 0;
  u32 minor = 0;
  if (letter < 0 || !qopVolumeDevice(static_cast<u32>(letter), major, minor)) {
    return false;
  }
  // A volume on device 8:17 gets the link /sys/dev/block/8:17.
  link = qopSystemPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  return true;
}

bool diskLink(const char* path, std::string& link) {
  std::vector<DiskEntry> disks;
  if (!enumerateDisks(disks)) {
    return false;
  }
  for (const DiskEntry& disk : disks) {
    // The comparison is exact, case included; if two disks have equal paths, the first in
    // kernel-name order is taken.
    if (disk.mPath == path) {
      link = classLink(disk.mName);
      return true;
    }
  }
  return false;
}

bool readDeviceNumbers(const std::string& node, u32& major, u32& minor) {
  std::string text;
  if (!qopReadAttribute(node, "dev", text)) {
    return false;
  }
  return qopParseDeviceNumbers(text, major, minor) || failWith(EIO);
}

}  // namespace

QopDevice* qopOpenDevice(const char* path) {
  std::string link, node;
  bool known = path != nullptr && (isVolumePath(path) ? volumeLink(path, link) : diskLink(path, link));
  // Resolving the link proves that the node exists now; the result is dropped and the link kept,
  // so that later queries notice when the device goes. Whatever failed before, the caller sees
  // ENOENT.
  if (!known || !qopRealPath(link, node)) {
    errno = ENOENT;
    return nullptr;
  }
  return new QopDevice{link};
}

void qopCloseDevice(QopDevice* device) {
  delete device;
}

// The result is filled in only after every check has passed, so a failed call leaves number as it
// was.
bool qopGetStorageDeviceNumber(QopDevice* device, QopStorageDeviceNumber& number) {
  if (qopFault("device-number")) {
    return failWith(EIO);
  }
  std::string node;
  if (device == nullptr || !qopRealPath(device->mLink, node)) {
    return failWith(ENOENT);
  }
  u32 partition = 0;
  std::string partitionText;
  // A missing attribute means a whole disk and leaves partition 0; one that is present but not a
  // number is an error.
  if (qopReadAttribute(node, "partition", partitionText) && !qopParseDecimal(partitionText, partition)) {
    return failWith(EIO);
  }
  std::string disk = qopWholeDisk(node);
  u32 major = 0;
  u32 minor = 0;
  if (!readDeviceNumbers(disk, major, minor)) {
    return false;
  }
  // Disk 8:16 gives 8 << 20 | 16 = 8388624. Larger parts would overlap or lose bits, hence the
  // range checks; major 4095 with minor 1048575 passes both and still encodes as all ones, so that
  // value is refused separately.
  u32 encoded = major << 20 | minor;
  if (major >= kMajorLimit || minor >= kMinorLimit || encoded == 0xFFFFFFFFu) {
    return failWith(EOVERFLOW);
  }
  number.mDeviceType = startsWith(qopBaseName(disk), "sr") ? QOP_FILE_DEVICE_CD_ROM : QOP_FILE_DEVICE_DISK;
  number.mDeviceNumber = encoded;
  number.mPartitionNumber = partition;
  return true;
}

QopDiskInterfaces* qopGetDiskInterfaces() {
  auto* interfaces = new QopDiskInterfaces;
  if (!enumerateDisks(interfaces->mDisks)) {
    // Freeing the set may change errno, which the caller needs from the failed listing.
    int error = errno;
    delete interfaces;
    errno = error;
    return nullptr;
  }
  return interfaces;
}

bool qopEnumDiskInterfaces(QopDiskInterfaces* interfaces, u32 index, QopDiskInterface& disk) {
  if (interfaces == nullptr || index >= interfaces->mDisks.size()) {
    return failWith(ENOENT);
  }
  disk.mIndex = index;
  return true;
}

bool qopGetDiskInterfaceDetail(QopDiskInterfaces* interfaces, const QopDiskInterface& disk, char* path,
                               u32 size, u32* requiredSize) {
  if (interfaces == nullptr || disk.mIndex >= interfaces->mDisks.size()) {
    return failWith(EINVAL);
  }
  const std::string& text = interfaces->mDisks[disk.mIndex].mPath;
  u32 needed = static_cast<u32>(text.size() + 1);
  // Set before the size check, so a caller can pass a null path first, learn the size from the
  // ERANGE failure and call again with a large enough buffer.
  if (requiredSize != nullptr) {
    *requiredSize = needed;
  }
  if (path == nullptr || size < needed) {
    return failWith(ERANGE);
  }
  std::memcpy(path, text.c_str(), needed);
  return true;
}

void qopDestroyDiskInterfaces(QopDiskInterfaces* interfaces) {
  delete interfaces;
}
