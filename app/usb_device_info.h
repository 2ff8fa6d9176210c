// USB drive recognition: the USB identity (vendor, product, revision, serial number) of
// the disk behind a drive letter, read out of the disk's device interface path, and the
// test whether the drive is a Zindle.
//
//   UsbDeviceInfo info = getUsbDeviceInfo(4);   // the volume on E:
//   if (info.isZindle()) ... info.serial() ...
//   qoErr << info;                               // the dump
//
// The disk is the present disk interface whose storage device number is the volume's and
// whose path belongs to a USB mass-storage device ("usbstor"); the fields come from the
// path's "ven_", "prod_", "rev_" parts and the instance part after the first "#" that
// follows the first "&". Every system failure writes one line to qoErr and leaves the
// record empty or partial; an empty record is not a Zindle. Main thread only: the five
// patterns fill match records of their own.
#pragma once

#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;
struct QopDevice;

class UsbDeviceInfo {
 public:
  // Every field 0 (not found).
  UsbDeviceInfo() = default;

  // Null or empty text sets 0; otherwise the text lower-cased ("VeXo" -> "vexo").
  void setVendor(const char* text);
  void setProduct(const char* text);
  // Null or empty text sets 0; otherwise the text as given.
  void setRevision(const char* text);
  void setSerial(const char* text);
  // The volume's root path.
  void setMountPath(const char* text);

  QoSymbol vendor() const { return mVendor; }
  QoSymbol product() const { return mProduct; }
  QoSymbol revision() const { return mRevision; }
  QoSymbol serial() const { return mSerial; }
  QoSymbol mountPath() const { return mMountPath; }

  // True when the vendor, or else the product, contains "vexo" (case counts; both are
  // lower-cased when set). Revision and serial are not looked at.
  bool isZindle() const;

 private:
  QoSymbol mVendor;
  QoSymbol mProduct;
  QoSymbol mRevision;
  QoSymbol mSerial;
  QoSymbol mMountPath;
};

// "UsbDeviceInfo:\n", then one line per field that is set, one level indented, in the
// order vendor, product, revision, serial, mount path: "Vendor ID:      vexo\n".
QoStream& operator<<(QoStream& stream, const UsbDeviceInfo& info);

// The storage device number of an open volume or disk, or QO_NONE after the line
// "Error getting device number for device: <error number>\n" on qoErr.
u32 storageDeviceNumber(QopDevice* device);

// The interned text of capture group of match; null when the group did not match.
const char* regexCaptureSymbol(const QoRegexMatch& match, u32 group);

// The identity of the volume on letter (0 = A). The mount path is left to the caller.
// Failure lines: "Can't get device handle for \\.\X:\n", the device number line, and
// "Failed to get device interfaces\n". A volume whose device number is unknown matches
// no disk: any other failing disk would lend it a wrong identity.
UsbDeviceInfo getUsbDeviceInfo(u32 letter);
