#include "libs/platform/qop_volume.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "libs/platform/qop_fault.h"
#include "libs/platform/qop_sysfs.h"
#include "libs/platform/qop_test_root.h"

namespace {

// A text file read line by line, closed with the reader. Opened with fopen's "e", so that
// a child the program starts does not inherit it (a std::ifstream cannot ask for that).
class LineReader {
 public:
  explicit LineReader(const std::string& path) : mFile(std::fopen(path.c_str(), "re")) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader() {
    if (mFile != nullptr) {
      std::fclose(mFile);
    }
    std::free(mLine);
  }

  bool isOpen() const { return mFile != nullptr; }
  // The next line without its line feed; false at the end of the file.
  bool next(std::string& line) {
    ssize_t length = mFile != nullptr ? ::getline(&mLine, &mCapacity, mFile) : -1;
    if (length < 0) {
      return false;
    }
    if (length > 0 && mLine[length - 1] == '\n') {
      --length;
    }
    line.assign(mLine, static_cast<size_t>(length));
    return true;
  }

 private:
  std::FILE* mFile;
  char* mLine = nullptr;
  size_t mCapacity = 0;
};

// Device majors of the loop and RAM disks, which are left out of the table.
constexpr u32 kRamDiskMajor = 1;
constexpr u32 kLoopMajor = 7;
constexpr u32 kFirstFixedLetter = 2;  // C
constexpr u32 kFloppyLetters = 2;     // A and B

// Identified by its device numbers; the other fields are refreshed from the mount table at each
// successful rescan. mRootPath ends in "/".
struct Volume {
  bool mUsed = false;
  u32 mMajor = 0;
  u32 mMinor = 0;
  std::string mKernelName;
  std::string mRootPath;
};

// mRoot is the directory inside the file system that is mounted, "/" for a whole mount;
// mMountPoint is where it appears.
struct MountEntry {
  u32 mMajor;
  u32 mMinor;
  std::string mRoot;
  std::string mMountPoint;
};

// Guards letters and scanned. It is not recursive, so ensureScanned and volumeOf, which lock it
// themselves, must be called without it.
std::mutex tableMutex;
Volume letters[QOP_DRIVE_LETTERS];
// Stays false when the mount table cannot be read, so the next query tries again.
bool scanned = false;

u32 failWith(int error) {
  errno = error;
  return 0;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Octal escapes of the mount table ("\040" for a blank) back to their bytes.
std::string decodeOctal(const std::string& text) {
  std::string decoded;
  for (size_t at = 0; at < text.size(); ++at) {
    // A first digit of at most 3 keeps the value within one byte, up to \377 = 255. An escape cut
    // short by the end of the text is copied as it stands.
    bool escape = text[at] == '\\' && at + 3 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '3' &&
                  text[at + 2] >= '0' && text[at + 2] <= '7' && text[at + 3] >= '0' && text[at + 3] <= '7';
    if (!escape) {
      decoded += text[at];
      continue;
    }
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
    decoded += static_cast<char>((text[at + 1] - '0') * 64 + (text[at + 2] - '0') * 8 + (text[at + 3] - '0'));
    at += 3;
  }
  return decoded;
}

// One mountinfo line: id, parent, major:minor, root, mount point, options...
bool parseMountLine(const std::string& line, MountEntry& entry) {
  std::istringstream fields(line);
  std::string id, parent, numbers, root, mountPoint;
  if (!(fields >> id >> parent >> numbers >> root >> mountPoint)) {
    return false;
  }
  if (!qopParseDeviceNumbers(numbers, entry.mMajor, entry.mMinor)) {
    return false;
  }
  // Decoded only after the line is split: a decoded blank in a path would otherwise end the field
  // early.
  entry.mRoot = decodeOctal(root);
  entry.mMountPoint = decodeOctal(mountPoint);
  return true;
}

bool readMountTable(std::vector<MountEntry>& entries) {
  LineReader table(qopSystemPath("/proc/self/mountinfo"));
  if (!table.isOpen()) {
    return false;
  }
  std::string line;
  MountEntry entry;
  while (table.next(line)) {
    if (parseMountLine(line, entry)) {
      entries.push_back(entry);
    }
  }
  return true;
}

bool isFloppyName(const std::string& name) {
  return name.size() > 2 && startsWith(name, "fd") &&
         std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The names also catch such disks when their major is neither of the two constants.
bool isVirtualMemoryDisk(u32 major, const std::string& name) {
  return major == kRamDiskMajor || major == kLoopMajor || startsWith(name, "loop") || startsWith(name, "ram") ||
         startsWith(name, "zram");
}

std::string rootPathOf(const std::string& mountPoint) {
  return !mountPoint.empty() && mountPoint.back() == '/' ? mountPoint : mountPoint + "/";
}

// The index of the volume with these device numbers, or -1.
i32 indexOfVolume(const std::vector<Volume>& volumes, u32 major, u32 minor) {
  for (size_t index = 0; index < volumes.size(); ++index) {
    if (volumes[index].mMajor == major && volumes[index].mMinor == minor) {
      return static_cast<i32>(index);
    }
  }
  return -1;
}

// The volumes of the mount table in its order, one per device number. A volume's root
// path comes from its first whole mount (root "/"); bind mounts of a subdirectory count
// only for a volume that has no whole mount.
std::vector<Volume> volumesOf(const std::vector<MountEntry>& entries) {
  std::vector<Volume> volumes;
  std::vector<bool> whole;
  for (const MountEntry& entry : entries) {
    std::string node;
    // Major 0 marks file systems without a block device of their own, such as proc or tmpfs.
    if (entry.mMajor == 0 || !qopBlockNode(entry.mMajor, entry.mMinor, node)) {
      continue;
    }
    std::string name = qopBaseName(node);
    if (isVirtualMemoryDisk(entry.mMajor, name)) {
      continue;
    }
    bool isWhole = entry.mRoot == "/";
    // If 8:17 is first listed with root "/photos" and later with root "/", the later mount point
    // replaces the first; another whole mount after that changes nothing. whole runs parallel to
    // volumes and records which case holds.
    i32 known = indexOfVolume(volumes, entry.mMajor, entry.mMinor);
    if (known < 0) {
      volumes.push_back({true, entry.mMajor, entry.mMinor, name, rootPathOf(entry.mMountPoint)});
      whole.push_back(isWhole);
    } else if (isWhole && !whole[known]) {
      volumes[known].mRootPath = rootPathOf(entry.mMountPoint);
      whole[known] = true;
    }
  }
  return volumes;
}

// Searches first up to but not including end, and gives -1 when all are taken. Call it under
// tableMutex.
i32 freeLetter(u32 first, u32 end) {
  for (u32 letter = first; letter < end; ++letter) {
    if (!letters[letter].mUsed) {
      return static_cast<i32>(letter);
    }
  }
  return -1;
}

// Under tableMutex: keeps the letters of volumes still mounted, frees the others, then
// gives letters to the new volumes.
void assignLetters(const std::vector<Volume>& volumes, QopVolumeChanges& changes) {
  // Marks the volumes that already sit in a slot, so that the second loop handles only new ones.
  std::vector<bool> placed(volumes.size(), false);
  for (u32 letter = 0; letter < QOP_DRIVE_LETTERS; ++letter) {
    Volume& slot = letters[letter];
    if (!slot.mUsed) {
      continue;
    }
    if (i32 still = indexOfVolume(volumes, slot.mMajor, slot.mMinor); still >= 0) {
      slot = volumes[still];  // the mount directory may have changed
      placed[still] = true;
    } else {
      slot = Volume{};
      changes.mRemoved |= 1u << letter;
    }
  }
  // Runs after all slots have been checked, so a letter freed above can be given out again. With C
  // and D taken, a device that leaves E to a new one sets bit 4 (0x10) in both masks.
  for (size_t index = 0; index < volumes.size(); ++index) {
    const Volume& volume = volumes[index];
    if (placed[index]) {
      continue;
    }
    i32 letter = isFloppyName(volume.mKernelName) ? freeLetter(0, kFloppyLetters) : -1;
    // A floppy that finds A and B taken competes for the letters from C like any other volume.
    if (letter < 0) {
      letter = freeLetter(kFirstFixedLetter, QOP_DRIVE_LETTERS);
    }
    // A volume that finds no letter is not remembered; the next rescan treats it as new and tries
    // again.
    if (letter >= 0) {
      letters[letter] = volume;
      changes.mArrived |= 1u << letter;
    }
  }
}

void ensureScanned() {
  bool needed;
  {
    std::lock_guard<std::mutex> guard(tableMutex);
    needed = !scanned;
  }
  // The lock is released by now, because qopRescanVolumes takes the same mutex. Two threads may
  // both scan here; the second scan keeps the letters the first one gave.
  if (needed) {
    // Restored afterwards, so that a scan started by a query does not change the caller's errno.
    int error = errno;
    qopRescanVolumes();
    errno = error;
  }
}

// A copy of the letter's volume; false when the letter is out of range or empty.
bool volumeOf(i32 letter, Volume& volume) {
  // Checked before the index is used, which also turns the -1 of qopLetterOfDrivePath into a plain
  // failure.
  if (letter < 0 || letter >= static_cast<i32>(QOP_DRIVE_LETTERS)) {
    return false;
  }
  ensureScanned();
  std::lock_guard<std::mutex> guard(tableMutex);
  volume = letters[letter];
  return volume.mUsed;
}

bool volumeOfPath(const char* path, Volume& volume) {
  if (!volumeOf(qopLetterOfDrivePath(path), volume)) {
    errno = ENOENT;
    return false;
  }
  return true;
}

u32 copyOut(const std::string& text, char* buffer, u32 size) {
  // The terminator must fit as well: "/mnt/usb/" has 9 bytes and needs a size of at least 10.
  if (buffer == nullptr || text.size() >= size) {
    return failWith(ERANGE);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<u32>(text.size());
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// udev's label encoding: every unsafe byte as "\xNN".
std::string decodeHexEscapes(const std::string& text) {
  std::string decoded;
  for (size_t at = 0; at < text.size(); ++at) {
    // "\x20" gives 2 * 16 + 0 = 32, a blank; a backslash that starts no full escape is kept as it
    // is.
    if (text[at] == '\\' && at + 3 < text.size() && text[at + 1] == 'x' && hexValue(text[at + 2]) >= 0 &&
        hexValue(text[at + 3]) >= 0) {
      decoded += static_cast<char>(hexValue(text[at + 2]) * 16 + hexValue(text[at + 3]));
      at += 3;
      continue;
    }
    decoded += text[at];
  }
  return decoded;
}

// The label of the udev record "E:KEY=value" lines; false when it has none.
bool udevLabel(const Volume& volume, std::string& label) {
  LineReader record(qopSystemPath("/run/udev/data/b" + std::to_string(volume.mMajor) + ":" +
                                  std::to_string(volume.mMinor)));
  std::string line, plain;
  bool hasPlain = false;
  while (record.next(line)) {
    if (startsWith(line, "E:ID_FS_LABEL_ENC=")) {
      label = decodeHexEscapes(line.substr(std::strlen("E:ID_FS_LABEL_ENC=")));
      return true;
    }
    if (startsWith(line, "E:ID_FS_LABEL=")) {
      plain = line.substr(std::strlen("E:ID_FS_LABEL="));
      hasPlain = true;
    }
  }
  label = plain;
  return hasPlain;
}

// The by-label link whose target names the volume's device, first in name order.
bool byLabelLink(const Volume& volume, std::string& label) {
  std::string directory = qopSystemPath("/dev/disk/by-label");
  DIR* links = opendir(directory.c_str());
  if (links == nullptr) {
    return false;
  }
  std::vector<std::string> names;
  while (dirent* item = readdir(links)) {
    names.push_back(item->d_name);
  }
  closedir(links);
  // readdir promises no order; sorting makes the choice the same each time when several links
  // point at the device.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    char target[4096];
    ssize_t length = readlink((directory + "/" + name).c_str(), target, sizeof target - 1);
    // A target such as "../../sdb1" is compared by its last part. "." and ".." are not links, so
    // readlink fails on them and they drop out here.
    if (length > 0 && qopBaseName(std::string(target, static_cast<size_t>(length))) == volume.mKernelName) {
      label = decodeHexEscapes(name);
      return true;
    }
  }
  return false;
}

}  // namespace

bool qopRescanVolumes(QopVolumeChanges* changes) {
  std::vector<MountEntry> entries;
  // Returns before letters or scanned is touched, and the files are read before the lock is taken,
  // so other queries need not wait for them.
  if (!readMountTable(entries)) {
    return false;
  }
  std::vector<Volume> volumes = volumesOf(entries);
  QopVolumeChanges found;
  {
    std::lock_guard<std::mutex> guard(tableMutex);
    assignLetters(volumes, found);
    scanned = true;
  }
  if (changes != nullptr) {
    *changes = found;
  }
  return true;
}

u32 qopLogicalDrives() {
  ensureScanned();
  std::lock_guard<std::mutex> guard(tableMutex);
  u32 mask = 0;
  for (u32 letter = 0; letter < QOP_DRIVE_LETTERS; ++letter) {
    // Volumes on C and E give 4 + 16 = 20.
    mask |= letters[letter].mUsed ? 1u << letter : 0;
  }
  return mask;
}

bool qopVolumeDevice(u32 letter, u32& major, u32& minor) {
  Volume volume;
  if (!volumeOf(static_cast<i32>(letter), volume)) {
    errno = ENOENT;
    return false;
  }
  major = volume.mMajor;
  minor = volume.mMinor;
  return true;
}

u32 qopDriveRootPath(u32 letter, char* buffer, u32 size) {
  Volume volume;
  if (letter >= QOP_DRIVE_LETTERS || !volumeOf(static_cast<i32>(letter), volume)) {
    return failWith(ENOENT);
  }
  return copyOut(volume.mRootPath, buffer, size);
}

u32 qopGetDriveType(const char* rootPath) {
  Volume volume;
  std::string node;
  // The node is resolved anew at each call, so a device that has gone since the last scan is
  // noticed here although its letter is still in the table.
  if (!volumeOfPath(rootPath, volume) || !qopBlockNode(volume.mMajor, volume.mMinor, node)) {
    return QOP_DRIVE_NO_ROOT_DIR;
  }
  // The type is taken from the disk because "removable" belongs to it and not to the partition. If
  // the attribute cannot be read, the drive counts as fixed.
  std::string disk = qopWholeDisk(node);
  if (startsWith(qopBaseName(disk), "sr")) {
    return QOP_DRIVE_CDROM;
  }
  std::string removable;
  return qopReadAttribute(disk, "removable", removable) && removable == "1" ? QOP_DRIVE_REMOVABLE
                                                                            : QOP_DRIVE_FIXED;
}

u32 qopQueryDosDevice(const char* deviceName, char* buffer, u32 size) {
  Volume volume;
  if (!volumeOfPath(deviceName, volume)) {
    return 0;
  }
  const std::string& name = volume.mKernelName;
  // "fd0" becomes "\Device\Floppy0": the number is what follows the two letters.
  std::string dosName = isFloppyName(name) ? "\\Device\\Floppy" + name.substr(2) : "\\Device\\" + name;
  return copyOut(dosName, buffer, size);
}

bool qopGetVolumeInformation(const char* rootPath, char* label, u32 size) {
  if (qopFault("volume-information")) {
    errno = EIO;
    return false;
  }
  Volume volume;
  if (!volumeOfPath(rootPath, volume)) {
    return false;
  }
  std::string text;
  // The label link is tried only when the udev record has no label. Finding neither is a success
  // with an empty label.
  if (!udevLabel(volume, text) && !byLabelLink(volume, text)) {
    text.clear();
  }
  // A null label or a size of 0 is allowed and only tests that the volume exists; a size of 1
  // gives just the terminator.
  if (label != nullptr && size > 0) {
    size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(label, text.data(), length);
    label[length] = '\0';
  }
  return true;
}

i32 qopLetterOfDrivePath(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    return -1;
  }
  char letter = path[0];
  bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
  // The tests run left to right and stop at the first mismatch, so nothing is read past the
  // terminator of a short text.
  bool letterForm = isLetter && path[1] == ':' &&
                    (path[2] == '\0' || ((path[2] == '\\' || path[2] == '/') && path[3] == '\0'));
  if (letterForm) {
    // Setting bit 0x20 makes the letter lower case: 'E' (0x45) becomes 'e' (0x65), and 0x65 - 0x61
    // is 4. The table is not consulted, so the letter may have no volume.
    return (letter | 0x20) - 'a';
  }
  ensureScanned();
  std::lock_guard<std::mutex> guard(tableMutex);
  for (u32 index = 0; index < QOP_DRIVE_LETTERS; ++index) {
    // An exact match, final "/" included: "/mnt/usb" does not find the volume whose root path is
    // "/mnt/usb/".
    if (letters[index].mUsed && letters[index].mRootPath == path) {
      return static_cast<i32>(index);
    }
  }
  return -1;
}

void qopResetVolumesForTesting() {
  std::lock_guard<std::mutex> guard(tableMutex);
  for (Volume& slot : letters) {
    slot = Volume{};
  }
  // Makes the next query that needs the table scan again and give out letters from the start.
  scanned = false;
}
