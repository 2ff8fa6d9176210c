// The volume table: drive letters over the mounted block volumes, and what the drive
// manager asks about a letter (drive type, DOS device name, volume label, root path).
//
// A volume is a mounted block device (one per device number) whose sysfs node exists;
// loop and RAM disks are left out. Floppies (fd<n>) take A and then B; every other new
// volume takes the lowest free letter from C, in mount-table order, so the root file
// system, mounted first, normally gets C. A letter stays with its volume while the
// volume stays mounted; beyond Z a volume gets no letter. A letter's root path is its
// mount directory followed by "/": a real directory that the file layer can list.
//
// The table changes only in a rescan, which the mount-table watch runs at every change
// and which reports the letters that went and came; the first query scans when no scan
// has happened yet. Queries read the table as it stands plus live sysfs attributes.
// Everything is read below the root prefix (qop_test_root.h).
//
//   char root[QOP_ROOT_PATH_MAX];
//   if (qopDriveRootPath(4, root, sizeof root) != 0 && qopGetDriveType(root) == QOP_DRIVE_REMOVABLE) ...
//
// Letters are indices 0 (A) to 25 (Z). A call that takes a drive text accepts the
// letter forms "E:", "E:\" and "E:/" and a letter's root path as qopDriveRootPath gives
// it. Every failing call sets the layer's last error (qopLastError). Fault switches
// (qop_fault.h) are named in the contracts.
#pragma once

#include "libs/platform/qop_types.h"

inline constexpr u32 QOP_DRIVE_LETTERS = 26;
// A mount directory of the longest path, its "/" and the terminator.
inline constexpr u32 QOP_ROOT_PATH_MAX = 4097;

// Drive types, numbered as the drive manager's callers know them.
enum QopDriveType : u32 {
  QOP_DRIVE_UNKNOWN = 0,
  QOP_DRIVE_NO_ROOT_DIR = 1,  // no volume on the letter
  QOP_DRIVE_REMOVABLE = 2,    // the disk's "removable" attribute is 1
  QOP_DRIVE_FIXED = 3,
  QOP_DRIVE_REMOTE = 4,
  QOP_DRIVE_CDROM = 5,  // an optical drive (sr<n>)
  QOP_DRIVE_RAMDISK = 6
};

// What a rescan changed, one bit per letter (bit 0 = A). A letter freed and given to
// another volume in the same rescan is in both masks.
struct QopVolumeChanges {
  u32 mRemoved = 0;
  u32 mArrived = 0;
};

// Reads the mount table and updates the letters. False (errno set) when the mount table
// cannot be read; the table then stays as it was.
bool qopRescanVolumes(QopVolumeChanges* changes = nullptr);
// One bit per letter that has a volume.
u32 qopLogicalDrives();
// The device numbers of the letter's volume; false (ENOENT) when it has none.
bool qopVolumeDevice(u32 letter, u32& major, u32& minor);

// Copies the letter's root path (mount directory + "/"; "/" for the root file system)
// into buffer and returns its length; 0 when the letter has no volume (ENOENT) or the
// buffer is too small (ERANGE).
u32 qopDriveRootPath(u32 letter, char* buffer, u32 size);
// QOP_DRIVE_NO_ROOT_DIR for a letter without a volume (or one whose device has gone);
// otherwise by the volume's whole disk: CD-ROM, removable or fixed.
u32 qopGetDriveType(const char* rootPath);
// The DOS device name of a drive: "\Device\Floppy<n>" for floppy n, "\Device\<kernel
// name>" for any other volume ("\Device\sdb1"). Returns its length, 0 when the letter
// has no volume (ENOENT) or the buffer is too small (ERANGE).
u32 qopQueryDosDevice(const char* deviceName, char* buffer, u32 size);
// The volume label into label (cut to size - 1 bytes): the udev record's encoded label
// (its \xNN escapes decoded), else its plain label, else the name of the by-label link
// that points at the volume, else the empty label. False only when the letter has no
// volume (ENOENT). Fault "volume-information" (EIO).
bool qopGetVolumeInformation(const char* rootPath, char* label, u32 size);

// The letter of a drive text as described above, or -1.
i32 qopLetterOfDrivePath(const char* path);

// Testing aid: forgets every letter, as if no scan had happened.
void qopResetVolumesForTesting();
