/*
 * Tests the disk interface list and the device numbers that tie a mounted letter to its disk. The
 * fixture puts a fake system tree in force, and buildMachine() fills it with four drives that are
 * mounted as C to F. Tests then open devices by letter path or by interface path and compare the
 * resulting numbers, or the errno of a failure, as short texts. Volume state outlives a single
 * test, so the fixture resets it at both ends.
 */
#include "libs/platform/qop_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/qop_fault.h"
#include "libs/platform/qop_volume.h"
#include "support/fake_system_tree.h"

namespace {

// Twelve bits of major sit above twenty bits of minor: 8:16 becomes 8 * 1048576 + 16 = 8388624.
// Nothing is masked, so a minor of 1048576 or more would run into the major.
constexpr u32 encoded(u32 major, u32 minor) {
  return major << 20 | minor;
}

std::string diskPath(const std::string& head, const std::string& tail) {
  return "\\\\?\\" + head + "#" + tail + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
}

// Indexes run from 0 until the enumeration returns false, which is its normal end. The paths keep
// the order of the enumeration, so a comparison with a list checks order as well as content.
std::vector<std::string> interfacePaths() {
  std::vector<std::string> paths;
  QopDiskInterfaces* interfaces = qopGetDiskInterfaces();
  QopDiskInterface disk;
  for (u32 index = 0; qopEnumDiskInterfaces(interfaces, index, disk); ++index) {
    char path[4096];
    EXPECT_TRUE(qopGetDiskInterfaceDetail(interfaces, disk, path, sizeof path, nullptr));
    paths.push_back(path);
  }
  qopDestroyDiskInterfaces(interfaces);
  return paths;
}

class QopDeviceTest : public ::testing::Test {
 protected:
  // Member objects are built before this body and destroyed after the destructor's body, so both
  // resets run while the fake root is in force.
  QopDeviceTest() { qopResetVolumesForTesting(); }
  ~QopDeviceTest() override { qopResetVolumesForTesting(); }

  // The number of the device at path, or a text saying why there is none.
  static std::string numberOf(const std::string& path) {
    QopDevice* device = qopOpenDevice(path.c_str());
    if (device == nullptr) {
      return "open: " + std::to_string(errno);
    }
    QopStorageDeviceNumber number;
    bool known = qopGetStorageDeviceNumber(device, number);
    // Saved before the close, which could overwrite errno.
    int error = errno;
    qopCloseDevice(device);
    if (!known) {
      return "number: " + std::to_string(error);
    }
    return std::to_string(number.mDeviceType) + " " + std::to_string(number.mDeviceNumber) + " " +
           std::to_string(number.mPartitionNumber);
  }
  // Must produce the same layout as a successful numberOf(), since the two texts are compared
  // directly.
  static std::string number(u32 type, u32 major, u32 minor, u32 partition) {
    return std::to_string(type) + " " + std::to_string(encoded(major, minor)) + " " + std::to_string(partition);
  }

  // An internal disk, the stick of the worked example with a partition, a stick without
  // a partition table, and an optical drive, mounted as C, D, E and F.
  void buildMachine() {
    tree.addAtaDisk({});
    tree.addPartition("sda", 1);
    tree.addUsbDisk({});
    tree.addPartition("sdb", 1);
    tree.addUsbDisk({.name = "sdc", .minor = 32, .serial = "XY99", .port = 3, .host = 7, .lun = 1});
    tree.addOpticalDrive(0);
    tree.mount("sda1", "/");
    tree.mount("sdb1");
    tree.mount("sdc");
    tree.mount("sr0");
  }

  FakeSystemTree tree;
  ScopedTestRoot use{tree};
};

TEST_F(QopDeviceTest, DiskInterfacePathsAreSynthesisedInKernelNameOrder) {
  buildMachine();
  tree.addUsbDisk({.name = "sdd", .minor = 48, .serial = std::nullopt, .port = 4, .host = 8});
  // Trailing blanks are dropped and awkward characters become underscores, one for each byte. The
  // model ends in a tab, 0x7f and the two bytes of an accented letter, hence the four underscores
  // after "z". A revision of blanks alone leaves nothing after "rev_".
  tree.addUsbDisk({.name = "sde",
                   .minor = 64,
                   .vendor = "A&B#C   ",
                   .model = "x,y\\z\t\x7f\xc3\xa9",
                   .rev = "    ",
                   .serial = "S N#1&2",
                   .port = 5,
                   .host = 9});
  tree.addUsbDisk({.name = "sdf", .minor = 80, .interfaceClass = "ff", .port = 6, .host = 10});
  // Has no entry in the expected list: a loop device is not a disk interface.
  tree.addLoopDevice(0);

  const std::vector<std::string> expected = {
      diskPath("scsi", "disk&ven_ATA&prod_Internal_Disk&rev_2.0#sda&0"),
      diskPath("usbstor", "disk&ven_VEXO&prod_Stick&rev_1.00#AB12cd&0"),
      diskPath("usbstor", "disk&ven_VEXO&prod_Stick&rev_1.00#XY99&1"),
      // No serial: "0&" and the CRC-32 of "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4".
      diskPath("usbstor", "disk&ven_VEXO&prod_Stick&rev_1.00#0&6af41ad9&0"),
      diskPath("usbstor", "disk&ven_A_B_C&prod_x_y_z____&rev_#S_N_1_2&0"),
      // A USB disk that is not mass storage class.
      diskPath("scsi", "disk&ven_VEXO&prod_Stick&rev_1.00#sdf&0"),
      diskPath("scsi", "disk&ven_OPTICAL&prod_DVDRAM&rev_1.00#sr0&0"),
  };
  EXPECT_EQ(interfacePaths(), expected);
}

TEST_F(QopDeviceTest, AVolumeSharesItsNumberWithItsDisk) {
  buildMachine();
  const std::string stickPath = diskPath("usbstor", "disk&ven_VEXO&prod_Stick&rev_1.00#AB12cd&0");
  struct Case {
    std::string path;
    std::string expected;
  };
  // D is the partition sdb1, yet it must report the number of its disk, 8:16, with partition 1;
  // the disk's own path gives the same number with partition 0. That shared number is what matches
  // a letter to a disk. E is a whole disk without a partition table, so its partition is 0 too.
  const Case cases[] = {
      {"\\\\.\\C:", number(QOP_FILE_DEVICE_DISK, 8, 0, 1)},
      {diskPath("scsi", "disk&ven_ATA&prod_Internal_Disk&rev_2.0#sda&0"), number(QOP_FILE_DEVICE_DISK, 8, 0, 0)},
      {"\\\\.\\D:", number(QOP_FILE_DEVICE_DISK, 8, 16, 1)},
      {"\\\\.\\d:", number(QOP_FILE_DEVICE_DISK, 8, 16, 1)},
      {stickPath, number(QOP_FILE_DEVICE_DISK, 8, 16, 0)},
      {"\\\\.\\E:", number(QOP_FILE_DEVICE_DISK, 8, 32, 0)},
      {"\\\\.\\F:", number(QOP_FILE_DEVICE_CD_ROM, 11, 0, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numberOf(c.path), c.expected) << c.path;
  }
}

TEST_F(QopDeviceTest, OpeningUnknownPathsFails) {
  buildMachine();
  const char* paths[] = {
      "\\\\.\\G:", "\\\\.\\D", "\\\\.\\D:\\", "\\\\.\\1:", "D:", "\\\\?\\usbstor#disk&ven_none", "", nullptr,
  };
  for (const char* path : paths) {
    // Cleared on every pass, so that the ENOENT of the previous path cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(qopOpenDevice(path), nullptr) << (path != nullptr ? path : "(null)");
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST_F(QopDeviceTest, APulledStickIsGoneForOpenDevicesAndTheEnumeration) {
  buildMachine();
  const std::string stickPath = diskPath("usbstor", "disk&ven_VEXO&prod_Stick&rev_1.00#AB12cd&0");
  QopDevice* volume = qopOpenDevice("\\\\.\\D:");
  QopDevice* disk = qopOpenDevice(stickPath.c_str());
  ASSERT_NE(volume, nullptr);
  ASSERT_NE(disk, nullptr);
  // Both devices are opened before this point, so the checks below cover handles that outlive
  // their hardware as well as fresh opens.
  tree.unplug("sdb");

  QopStorageDeviceNumber number;
  errno = 0;
  EXPECT_FALSE(qopGetStorageDeviceNumber(volume, number));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(qopGetStorageDeviceNumber(disk, number));
  EXPECT_EQ(numberOf("\\\\.\\D:"), "open: 2");  // the letter stays until a rescan
  EXPECT_EQ(numberOf(stickPath), "open: 2");
  // Four drives less the pulled one: sda, sdc and sr0 remain.
  EXPECT_EQ(interfacePaths().size(), 3u);
  qopCloseDevice(volume);
  qopCloseDevice(disk);
  qopCloseDevice(nullptr);
}

TEST_F(QopDeviceTest, NumbersThatCannotBeToldFail) {
  buildMachine();
  struct Case {
    const char* dev;
    int error;
  };
  // The limits follow from the 12 and 20 bit fields: 4096 and 1048576 are the first values that do
  // not fit. 4095:1048575 does fit but fills all 32 bits, so the largest number accepted is
  // 4095:1048574.
  const Case cases[] = {
      {"garbage", EIO},
      {"8:", EIO},
      {"4095:1048575", EOVERFLOW},  // all ones would read as "unknown"
      {"4096:0", EOVERFLOW},
      {"8:1048576", EOVERFLOW},
      {"4095:1048574", 0},
  };
  for (const Case& c : cases) {
    // The attribute belongs to the disk sdb although D is sdb1, because the number reported for a
    // volume is that of its disk.
    tree.setAttribute("sdb", "dev", std::string(c.dev) + "\n");
    // The success branch is written for the one case with error 0; another succeeding case would
    // need its own expected number.
    std::string expected =
        c.error != 0 ? "number: " + std::to_string(c.error) : number(QOP_FILE_DEVICE_DISK, 4095, 1048574, 1);
    EXPECT_EQ(numberOf("\\\\.\\D:"), expected) << c.dev;
  }
  // A valid number is put back first, so that the next failure can only come from the partition
  // attribute.
  tree.setAttribute("sdb", "dev", "8:16\n");
  tree.setAttribute("sdb1", "partition", "one\n");
  EXPECT_EQ(numberOf("\\\\.\\D:"), "number: " + std::to_string(EIO));

  qopSetFault("device-number", true);
  EXPECT_EQ(numberOf("\\\\.\\E:"), "number: " + std::to_string(EIO));
  qopSetFault("device-number", false);
  EXPECT_EQ(numberOf("\\\\.\\E:"), number(QOP_FILE_DEVICE_DISK, 8, 32, 0));
}

TEST_F(QopDeviceTest, InterfaceDetailAndEnumerationContracts) {
  buildMachine();
  QopDiskInterfaces* interfaces = qopGetDiskInterfaces();
  ASSERT_NE(interfaces, nullptr);
  QopDiskInterface disk;
  // Index 1 is sdb, since sda comes first in the kernel name order.
  ASSERT_TRUE(qopEnumDiskInterfaces(interfaces, 1, disk));
  const std::string expected = diskPath("usbstor", "disk&ven_VEXO&prod_Stick&rev_1.00#AB12cd&0");

  u32 needed = 0;
  errno = 0;
  EXPECT_FALSE(qopGetDiskInterfaceDetail(interfaces, disk, nullptr, 0, &needed));
  EXPECT_EQ(errno, ERANGE);
  // The size asked for includes the terminating null, so a buffer one byte shorter must still be
  // refused.
  EXPECT_EQ(needed, expected.size() + 1);
  std::vector<char> path(needed);
  EXPECT_FALSE(qopGetDiskInterfaceDetail(interfaces, disk, path.data(), needed - 1, nullptr));
  EXPECT_EQ(errno, ERANGE);
  ASSERT_TRUE(qopGetDiskInterfaceDetail(interfaces, disk, path.data(), needed, nullptr));
  EXPECT_EQ(std::string(path.data()), expected);

  EXPECT_FALSE(qopEnumDiskInterfaces(interfaces, 4, disk));
  EXPECT_EQ(errno, ENOENT);
  // Four drives use the indexes 0 to 3, so 4 is the first one out of range. The buffer is large
  // enough here, which leaves the index as the only reason to fail.
  disk.mIndex = 4;
  EXPECT_FALSE(qopGetDiskInterfaceDetail(interfaces, disk, path.data(), needed, nullptr));
  EXPECT_EQ(errno, EINVAL);
  qopDestroyDiskInterfaces(interfaces);
  qopDestroyDiskInterfaces(nullptr);

  std::filesystem::remove_all(tree.root() + "/sys/class/block");
  errno = 0;
  EXPECT_EQ(qopGetDiskInterfaces(), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
