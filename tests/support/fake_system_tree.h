// FakeSystemTree: the system files that the platform layer reads for drives, built in a
// temporary directory for QUILLET_TEST_ROOT: a mount table, sysfs block devices (USB
// sticks, internal disks, floppies, optical drives, loop devices), udev label records and
// by-label links, with real directories to mount the volumes on.
//
//   FakeSystemTree tree;
//   tree.addAtaDisk({});                       // sda, internal
//   tree.addPartition("sda", 1);
//   tree.addUsbDisk({});                       // sdb: VEXO Stick, serial AB12cd
//   tree.addPartition("sdb", 1);
//   tree.setLabel("sdb1", "ZINDLE");
//   tree.mount("sda1", "/");
//   std::string stick = tree.mount("sdb1");   // a real directory <tmp>/media/sdb1
//
//   ScopedTestRoot use(tree);                  // in-process tests, for the scope
//   ChildOptions options;                      // a started program
//   options.environment = {"QUILLET_TEST_ROOT=" + tree.root()};
//
//   tree.unmount("sdb1");                      // the user ejects it
//   tree.unplug("sdb");                        // or pulls it out without unmounting
//
// The mount table is rewritten whole at every change (a side file renamed over it), as
// a watcher of the file expects. Node names are kernel names ("sdb1"); partitions get
// the disk's major and its minor plus their number.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/runtime/qo_types.h"
#include "support/child_process.h"

// A USB mass-storage disk: the USB device (with its serial), its interface, the SCSI
// device (vendor, model, revision as firmware pads them) and the disk.
struct FakeUsbDisk {
  std::string name = "sdb";
  u32 major = 8;
  u32 minor = 16;
  std::string vendor = "VEXO    ";
  std::string model = "Stick           ";
  std::string rev = "1.00";
  std::optional<std::string> serial = "AB12cd";  // nullopt: the device has none
  std::string interfaceClass = "08";              // 08: mass storage
  u32 port = 2;                                   // the USB device is "1-<port>"
  u32 host = 6;                                   // SCSI host number
  u32 lun = 0;
  bool removable = true;
};

// A disk on an internal controller (no USB ancestor).
struct FakeAtaDisk {
  std::string name = "sda";
  u32 major = 8;
  u32 minor = 0;
  std::string vendor = "ATA     ";
  std::string model = "Internal Disk   ";
  std::string rev = "2.0";
  u32 host = 0;
  bool removable = false;
};

class FakeSystemTree {
 public:
  FakeSystemTree() : mRoot(mDir.path() + "/root"), mMedia(mDir.path() + "/media") {
    for (const char* directory : {"/proc/self", "/sys/dev/block", "/sys/class/block", "/sys/devices", "/run/udev/data",
                                  "/dev/disk/by-label"}) {
      std::filesystem::create_directories(mRoot + directory);
    }
    std::filesystem::create_directories(mMedia);
    writeMountTable();
  }

  // The directory to hand to QUILLET_TEST_ROOT.
  const std::string& root() const { return mRoot; }
  // A real directory for mount points and drive contents, <tmp>/media/<name>, created.
  std::string mediaDirectory(const std::string& name) const {
    std::string directory = mMedia + "/" + name;
    std::filesystem::create_directories(directory);
    return directory;
  }

  // The sysfs directory of a node (below root()).
  std::string nodeDirectory(const std::string& node) const { return mNodes.at(node).directory; }
  // Writes a sysfs attribute of a node, or of its disk's hardware with device = true.
  void setAttribute(const std::string& node, const std::string& name, const std::string& value, bool device = false) {
    std::string directory = nodeDirectory(node);
    writeFile((device ? std::filesystem::canonical(directory + "/device").string() : directory) + "/" + name, value);
  }

  void addUsbDisk(const FakeUsbDisk& disk) {
    std::string usbDevice = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(disk.port);
    std::string interface = usbDevice + "/1-" + std::to_string(disk.port) + ":1.0";
    std::string host = std::to_string(disk.host);
    std::string scsi =
        interface + "/host" + host + "/target" + host + ":0:0/" + host + ":0:0:" + std::to_string(disk.lun);
    writeFile(mRoot + usbDevice + "/idVendor", "1d6b\n");
    writeFile(mRoot + usbDevice + "/idProduct", "0042\n");
    if (disk.serial) {
      writeFile(mRoot + usbDevice + "/serial", *disk.serial + "\n");
    }
    writeFile(mRoot + interface + "/bInterfaceClass", disk.interfaceClass + "\n");
    writeScsiDevice(scsi, disk.vendor, disk.model, disk.rev);
    addDisk(disk.name, disk.major, disk.minor, scsi, disk.removable);
  }

  // A USB stick "sdX" with one partition labelled label, its numbers, port, host and
  // serial ("SN-sdX") taken from its letter; vendor "VEXO    " makes it a Zindle. Not
  // mounted yet. Returns the partition's name.
  std::string addLabelledStick(const std::string& disk, const std::string& label, const std::string& vendor) {
    u32 index = static_cast<u32>(disk.back() - 'a');
    FakeUsbDisk stick;
    stick.name = disk;
    stick.minor = 16 * index;
    stick.vendor = vendor;
    stick.serial = "SN-" + disk;
    stick.port = index + 1;
    stick.host = index + 6;
    addUsbDisk(stick);
    addPartition(disk, 1);
    setLabel(disk + "1", label);
    return disk + "1";
  }

  void addAtaDisk(const FakeAtaDisk& disk) {
    std::string host = std::to_string(disk.host);
    std::string scsi = "/sys/devices/pci0000:00/0000:00:17.0/ata" + std::to_string(disk.host + 1) + "/host" + host +
                       "/target" + host + ":0:0/" + host + ":0:0:0";
    writeScsiDevice(scsi, disk.vendor, disk.model, disk.rev);
    addDisk(disk.name, disk.major, disk.minor, scsi, disk.removable);
  }

  // Floppy drive n: fd<n>, device 2:n, removable, on the platform bus.
  void addFloppy(u32 number) {
    std::string device = "/sys/devices/platform/floppy." + std::to_string(number);
    std::filesystem::create_directories(mRoot + device);
    addDisk("fd" + std::to_string(number), 2, number, device, true);
  }

  // Optical drive n: sr<n>, device 11:n, removable.
  void addOpticalDrive(u32 number) {
    std::string scsi = "/sys/devices/pci0000:00/0000:00:17.0/ata9/host8/target8:0:0/8:0:0:" + std::to_string(number);
    writeScsiDevice(scsi, "OPTICAL ", "DVDRAM          ", "1.00");
    addDisk("sr" + std::to_string(number), 11, number, scsi, true);
  }

  // Loop device n: loop<n>, device 7:n, virtual (no hardware link).
  void addLoopDevice(u32 number) {
    std::string name = "loop" + std::to_string(number);
    addNode(name, 7, number, "/sys/devices/virtual/block/" + name);
    writeFile(mNodes.at(name).directory + "/removable", "0\n");
  }

  // Partition number of disk: "<disk><number>" ("<disk>p<number>" after a digit).
  void addPartition(const std::string& disk, u32 number) {
    const Node& whole = mNodes.at(disk);
    bool endsInDigit = std::isdigit(static_cast<unsigned char>(disk.back())) != 0;
    std::string name = disk + (endsInDigit ? "p" : "") + std::to_string(number);
    std::string directory = whole.directory.substr(mRoot.size()) + "/" + name;
    addNode(name, whole.major, whole.minor + number, directory);
    writeFile(mNodes.at(name).directory + "/partition", std::to_string(number) + "\n");
    mNodes.at(name).disk = disk;
  }

  // A udev record with the label as udev writes it: ID_FS_LABEL with blanks as '_',
  // ID_FS_LABEL_ENC with unsafe bytes as \xNN.
  void setLabel(const std::string& node, const std::string& label) {
    std::string plain = label;
    std::string encoded;
    for (char& c : plain) {
      c = c == ' ' ? '_' : c;
    }
    for (char c : label) {
      unsigned char byte = static_cast<unsigned char>(c);
      if (std::isalnum(byte) || std::string("#+-.:=@_").find(c) != std::string::npos) {
        encoded += c;
      } else {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        encoded += escape;
      }
    }
    setUdevRecord(node, "S:disk/by-uuid/1234-ABCD\nE:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=" + plain +
                            "\nE:ID_FS_LABEL_ENC=" + encoded + "\n");
  }
  // The node's udev record, written as given.
  void setUdevRecord(const std::string& node, const std::string& text) {
    const Node& found = mNodes.at(node);
    writeFile(mRoot + "/run/udev/data/b" + numbers(found), text);
  }
  // A /dev/disk/by-label link named name (udev-encoded) that points at the node.
  void addByLabelLink(const std::string& name, const std::string& node) {
    std::filesystem::create_symlink("../../" + node, mRoot + "/dev/disk/by-label/" + name);
  }

  // Mounts node on mountPoint (empty: mediaDirectory(node)) with the given root inside
  // the file system ("/" for a whole mount, a subdirectory for a bind mount); returns
  // the mount point.
  std::string mount(const std::string& node, std::string mountPoint = "", const std::string& root = "/",
                    const std::string& type = "vfat") {
    if (mountPoint.empty()) {
      mountPoint = mediaDirectory(node);
    }
    const Node& found = mNodes.at(node);
    mMounts.push_back({mNextMountId++, numbers(found), root, mountPoint, type, "/dev/" + node});
    writeMountTable();
    return mountPoint;
  }
  // A mount of a device that has no sysfs node (a network or pseudo file system).
  void mountPseudo(u32 major, u32 minor, const std::string& mountPoint, const std::string& type) {
    std::string device = std::to_string(major) + ":" + std::to_string(minor);
    mMounts.push_back({mNextMountId++, device, "/", mountPoint, type, type});
    writeMountTable();
  }
  // Removes every mount of node.
  void unmount(const std::string& node) {
    std::string device = numbers(mNodes.at(node));
    std::erase_if(mMounts, [&](const Mount& mount) { return mount.device == device; });
    writeMountTable();
  }
  // The disk and its partitions leave sysfs (pulled without unmounting); their mounts stay.
  void unplug(const std::string& disk) {
    std::filesystem::remove_all(nodeDirectory(disk));
    for (auto at = mNodes.begin(); at != mNodes.end();) {
      if (at->first == disk || at->second.disk == disk) {
        std::filesystem::remove(mRoot + "/sys/dev/block/" + numbers(at->second));
        std::filesystem::remove(mRoot + "/sys/class/block/" + at->first);
        at = mNodes.erase(at);
      } else {
        ++at;
      }
    }
  }
  void removeMountTable() { std::filesystem::remove(mRoot + "/proc/self/mountinfo"); }

 private:
  struct Node {
    u32 major;
    u32 minor;
    std::string directory;  // absolute, below mRoot
    std::string disk;       // a partition's disk
  };
  struct Mount {
    u32 id;
    std::string device;
    std::string root;
    std::string mountPoint;
    std::string type;
    std::string source;
  };

  static std::string numbers(const Node& node) { return std::to_string(node.major) + ":" + std::to_string(node.minor); }

  // The mount table's octal escapes for blanks, tabs, line ends and backslashes.
  static std::string escaped(const std::string& text) {
    std::string result;
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\%03o", static_cast<unsigned char>(c));
        result += escape;
      } else {
        result += c;
      }
    }
    return result;
  }

  static void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  void link(const std::string& at, const std::string& target) {
    std::filesystem::path relative = std::filesystem::relative(target, std::filesystem::path(at).parent_path());
    std::filesystem::create_symlink(relative, at);
  }

  void writeScsiDevice(const std::string& scsi, const std::string& vendor, const std::string& model,
                       const std::string& rev) {
    writeFile(mRoot + scsi + "/vendor", vendor + "\n");
    writeFile(mRoot + scsi + "/model", model + "\n");
    writeFile(mRoot + scsi + "/rev", rev + "\n");
  }

  void addNode(const std::string& name, u32 major, u32 minor, const std::string& directory) {
    Node node{major, minor, mRoot + directory, ""};
    writeFile(node.directory + "/dev", numbers(node) + "\n");
    link(mRoot + "/sys/dev/block/" + numbers(node), node.directory);
    link(mRoot + "/sys/class/block/" + name, node.directory);
    mNodes[name] = node;
  }

  void addDisk(const std::string& name, u32 major, u32 minor, const std::string& device, bool removable) {
    addNode(name, major, minor, device + "/block/" + name);
    writeFile(mNodes.at(name).directory + "/removable", removable ? "1\n" : "0\n");
    link(mNodes.at(name).directory + "/device", mRoot + device);
  }

  void writeMountTable() {
    std::string text;
    for (const Mount& mount : mMounts) {
      text += std::to_string(mount.id) + " 1 " + mount.device + " " + escaped(mount.root) + " " +
              escaped(mount.mountPoint) + " rw,relatime shared:" + std::to_string(mount.id) + " - " + mount.type +
              " " + mount.source + " rw\n";
    }
    std::string table = mRoot + "/proc/self/mountinfo";
    writeFile(table + ".new", text);
    std::filesystem::rename(table + ".new", table);
  }

  TempDir mDir;
  std::string mRoot;
  std::string mMedia;
  std::map<std::string, Node> mNodes;
  std::vector<Mount> mMounts;
  u32 mNextMountId = 22;
};

// Points QUILLET_TEST_ROOT at a tree for the scope, restoring what was there before.
class ScopedTestRoot {
 public:
  explicit ScopedTestRoot(const FakeSystemTree& tree) {
    if (const char* previous = std::getenv("QUILLET_TEST_ROOT")) {
      mPrevious = previous;
    }
    setenv("QUILLET_TEST_ROOT", tree.root().c_str(), 1);
  }
  ~ScopedTestRoot() {
    if (mPrevious) {
      setenv("QUILLET_TEST_ROOT", mPrevious->c_str(), 1);
    } else {
      unsetenv("QUILLET_TEST_ROOT");
    }
  }
  ScopedTestRoot(const ScopedTestRoot&) = delete;
  ScopedTestRoot& operator=(const ScopedTestRoot&) = delete;

 private:
  std::optional<std::string> mPrevious;
};
