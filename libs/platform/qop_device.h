// Disk devices in the shape that USB drive recognition asks for: opening a volume or a
// disk by its device path, the storage device number that a volume shares with its
// disk, and the enumeration of the present disk interfaces with their device paths.
//
//   QopDevice* volume = qopOpenDevice("\\\\.\\E:");
//   QopStorageDeviceNumber number;
//   bool known = volume != nullptr && qopGetStorageDeviceNumber(volume, number);
//   qopCloseDevice(volume);
//
//   QopDiskInterfaces* disks = qopGetDiskInterfaces();
//   QopDiskInterface disk;
//   for (u32 index = 0; qopEnumDiskInterfaces(disks, index, disk); ++index) {
//     char path[1024];
//     if (qopGetDiskInterfaceDetail(disks, disk, path, sizeof path, nullptr)) ... qopOpenDevice(path) ...
//   }
//   qopDestroyDiskInterfaces(disks);
//
// Nothing below /dev is opened (no permission is needed): a device is its sysfs node,
// read below the root prefix (qop_test_root.h). The disk interfaces are the whole disks
// of /sys/class/block that sit on hardware (a "device" link; loop, RAM and mapper disks
// have none), in kernel-name order. Each gets a device path of the form
//
//   \\?\usbstor#disk&ven_<vendor>&prod_<product>&rev_<revision>#<serial>&<lun>#{<disk class>}
//
// for a disk below a USB mass-storage interface (class 08), and
//
//   \\?\scsi#disk&ven_<vendor>&prod_<product>&rev_<revision>#<kernel name>&0#{<disk class>}
//
// for any other disk. Vendor, product and revision are the disk's "vendor", "model" (or
// "name") and "rev" attributes, the serial is the USB device's "serial"; each has its
// trailing blanks cut, and every byte below '!' or above '~' and every ',', '&', '#' and
// '\' in it becomes '_', so that the fields cannot run into each other. A USB device
// without a serial gets "0&" and the CRC-32 of its sysfs path in eight hexadecimal digits.
//
// Every failing call sets the layer's last error (qopLastError). Fault switches
// (qop_fault.h) are named in the contracts.
#pragma once

#include "libs/platform/qop_types.h"

// The device interface class of disks, as it ends every disk interface path.
inline constexpr char QOP_DISK_INTERFACE_CLASS[] = "{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Device types of QopStorageDeviceNumber.
inline constexpr u32 QOP_FILE_DEVICE_CD_ROM = 2;
inline constexpr u32 QOP_FILE_DEVICE_DISK = 7;

struct QopDevice;

// Opens "\\.\X:" (the volume on letter X, qop_volume.h) or a disk interface path as the
// enumeration gives it; null (ENOENT) when the letter has no volume, the path names no
// present disk or the device's sysfs node has gone.
QopDevice* qopOpenDevice(const char* path);
// Null is allowed.
void qopCloseDevice(QopDevice* device);

struct QopStorageDeviceNumber {
  u32 mDeviceType;       // QOP_FILE_DEVICE_*
  u32 mDeviceNumber;     // the whole disk's (major << 20) | minor: a volume and its disk agree
  u32 mPartitionNumber;  // 0 for a whole disk
};

// The device number of an open volume or disk; false (errno set) when its sysfs node has
// gone or cannot be read. Never gives all ones as a number (EOVERFLOW): callers keep
// that for "unknown". Fault "device-number" (EIO).
bool qopGetStorageDeviceNumber(QopDevice* device, QopStorageDeviceNumber& number);

struct QopDiskInterfaces;
struct QopDiskInterface {
  u32 mIndex;
};

// The present disk interfaces; null (errno set) when the block class cannot be listed.
QopDiskInterfaces* qopGetDiskInterfaces();
// The interface at index; false (ENOENT) past the last.
bool qopEnumDiskInterfaces(QopDiskInterfaces* interfaces, u32 index, QopDiskInterface& disk);
// Copies the interface's device path into path. requiredSize (may be null) receives the
// bytes the path needs, terminator included. False when path is null or too small
// (ERANGE; requiredSize is still set) or the interface is not of the set (EINVAL).
bool qopGetDiskInterfaceDetail(QopDiskInterfaces* interfaces, const QopDiskInterface& disk, char* path,
                               u32 size, u32* requiredSize);
// Null is allowed.
void qopDestroyDiskInterfaces(QopDiskInterfaces* interfaces);
