/*
 * Tests how mounted volumes get drive letters and what can be asked about them. Each test builds a
 * fake machine, mounts some devices and queries the layer by letter, by letter path or by root
 * path. The letter table is filled by the first query after a reset and then changes only on a
 * rescan, while types and labels are read afresh. The order of mounting, rescanning and querying
 * therefore decides every result.
 */
#include "libs/platform/qop_volume.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "libs/platform/qop_fault.h"
#include "support/fake_system_tree.h"

namespace {

// A is bit 0, so D is 1 << 3 = 8, and a machine with only C and D has the mask 4 | 8 = 12.
constexpr u32 letterBit(char letter) {
  return 1u << (letter - 'A');
}

class QopVolumeTest : public ::testing::Test {
 protected:
  // The letter table is shared by the whole process. Without a reset, letters from one test would
  // still be taken in the next.
  QopVolumeTest() { qopResetVolumesForTesting(); }
  ~QopVolumeTest() override { qopResetVolumesForTesting(); }

  // The root path of a letter, or "(none)".
  static std::string rootPath(char letter) {
    char buffer[QOP_ROOT_PATH_MAX];
    // The return value is the length of the text, and 0 means failure. The buffer starts
    // uninitialised and is read only after a success.
    return qopDriveRootPath(static_cast<u32>(letter - 'A'), buffer, sizeof buffer) != 0 ? buffer : "(none)";
  }
  static std::string dosName(const char* drive) {
    char buffer[QOP_ROOT_PATH_MAX];
    return qopQueryDosDevice(drive, buffer, sizeof buffer) != 0 ? buffer : "(none)";
  }
  static std::string label(const char* drive) {
    char buffer[256];
    return qopGetVolumeInformation(drive, buffer, sizeof buffer) ? buffer : "(none)";
  }
  // Each call reports the changes since the scan before it, so calling it twice in a row loses the
  // first report unless it is kept.
  QopVolumeChanges rescan() {
    QopVolumeChanges changes;
    EXPECT_TRUE(qopRescanVolumes(&changes));
    return changes;
  }

  FakeSystemTree tree;
  ScopedTestRoot use{tree};
};

TEST_F(QopVolumeTest, LettersTypesDosNamesAndLabelsOfAMixedMachine) {
  tree.addAtaDisk({});
  tree.addPartition("sda", 1);
  tree.addByLabelLink("root\\x20fs", "sda1");
  tree.addUsbDisk({});
  tree.addPartition("sdb", 1);
  tree.setLabel("sdb1", "ZINDLE");
  tree.addUsbDisk({.name = "sdc", .minor = 32, .serial = "XY99", .port = 3, .host = 7});
  tree.addFloppy(0);
  tree.addOpticalDrive(0);
  tree.addLoopDevice(0);

  tree.mount("sda1", "/", "/", "ext4");
  tree.mountPseudo(0, 22, "/proc", "proc");
  tree.mountPseudo(8, 99, "/gone", "ext4");  // a device that sysfs does not know
  std::string zindle = tree.mount("sdb1", tree.mediaDirectory("ZINDLE"));
  // Mounted like the others but expected to get no letter, as it is a loop device.
  tree.mount("loop0", tree.mediaDirectory("image"), "/", "squashfs");
  std::string floppy = tree.mount("fd0");
  std::string stick = tree.mount("sdc");  // a file system without a partition table
  std::string cdrom = tree.mount("sr0", tree.mediaDirectory("cdrom"), "/", "iso9660");

  // No rescan has run yet, so this query has to make the first scan itself. The mask leaves out
  // proc, the unknown device and the loop device.
  EXPECT_EQ(qopLogicalDrives(), letterBit('A') | letterBit('C') | letterBit('D') | letterBit('E') | letterBit('F'));
  struct Expected {
    char letter;
    std::string root;
    u32 type;
    std::string dosName;
    std::string label;
  };
  // B stays empty although other volumes are waiting, because it is kept for a second floppy. G is
  // the first letter after the last volume.
  const Expected expected[] = {
      {'A', floppy + "/", QOP_DRIVE_REMOVABLE, "\\Device\\Floppy0", ""},
      {'B', "(none)", QOP_DRIVE_NO_ROOT_DIR, "(none)", "(none)"},
      {'C', "/", QOP_DRIVE_FIXED, "\\Device\\sda1", "root fs"},
      {'D', zindle + "/", QOP_DRIVE_REMOVABLE, "\\Device\\sdb1", "ZINDLE"},
      {'E', stick + "/", QOP_DRIVE_REMOVABLE, "\\Device\\sdc", ""},
      {'F', cdrom + "/", QOP_DRIVE_CDROM, "\\Device\\sr0", ""},
      {'G', "(none)", QOP_DRIVE_NO_ROOT_DIR, "(none)", "(none)"},
  };
  for (const Expected& drive : expected) {
    std::string letterPath = std::string(1, drive.letter) + ":";
    std::string rootText = letterPath + "\\";
    EXPECT_EQ(rootPath(drive.letter), drive.root) << drive.letter;
    EXPECT_EQ(qopGetDriveType(rootText.c_str()), drive.type) << drive.letter;
    EXPECT_EQ(dosName(letterPath.c_str()), drive.dosName) << drive.letter;
    EXPECT_EQ(label(rootText.c_str()), drive.label) << drive.letter;
  }
  // The root path the layer gives names the letter as well.
  std::string zindleRoot = zindle + "/";
  // The result is a zero-based index, so 3 stands for D.
  EXPECT_EQ(qopLetterOfDrivePath(zindleRoot.c_str()), 3);
  EXPECT_EQ(label(zindleRoot.c_str()), "ZINDLE");
  EXPECT_EQ(qopGetDriveType(zindleRoot.c_str()), QOP_DRIVE_REMOVABLE);
}

TEST_F(QopVolumeTest, ALetterStaysWithItsVolumeWhileItIsMounted) {
  tree.addAtaDisk({});
  tree.addPartition("sda", 1);
  const char* sticks[] = {"sdb", "sdc", "sdd", "sde"};
  for (u32 i = 0; i < 4; ++i) {
    // Minors go up in steps of 16, the range that Linux gives each SCSI disk, so partition numbers
    // do not collide: sdb starts at 16 and sdc at 32.
    tree.addUsbDisk({.name = sticks[i], .minor = 16 * (i + 1), .port = 2 + i, .host = 6 + i});
    tree.addPartition(sticks[i], 1);
  }
  tree.mount("sda1", "/");
  tree.mount("sdb1");
  tree.mount("sdc1");

  struct Step {
    const char* what;
    std::function<void()> change;
    u32 removed;
    u32 arrived;
  };
  // The steps build on one another, so their order matters. C, D and E start as sda1, sdb1 and
  // sdc1. Ejecting sdb1 frees D, sdd1 takes it, and sdb1 returns as F. Later sde1 replaces sdd1 on
  // D within one scan, which sets D in both masks. Pulling sdb at the end removes F.
  const Step steps[] = {
      {"first scan", [] {}, 0, letterBit('C') | letterBit('D') | letterBit('E')},
      {"nothing changed", [] {}, 0, 0},
      {"D ejected, E keeps its letter", [&] { tree.unmount("sdb1"); }, letterBit('D'), 0},
      {"a new stick takes the lowest free letter", [&] { tree.mount("sdd1"); }, 0, letterBit('D')},
      {"the old stick comes back on a new letter", [&] { tree.mount("sdb1"); }, 0, letterBit('F')},
      {"a remount elsewhere is no change",
       [&] {
         tree.unmount("sdc1");
         tree.mount("sdc1", tree.mediaDirectory("elsewhere"));
       },
       0, 0},
      {"a letter freed and taken in one scan",
       [&] {
         tree.unmount("sdd1");
         tree.mount("sde1");
       },
       letterBit('D'), letterBit('D')},
      {"a stick pulled without unmounting", [&] { tree.unplug("sdb"); }, letterBit('F'), 0},
  };
  for (const Step& step : steps) {
    step.change();
    QopVolumeChanges changes = rescan();
    EXPECT_EQ(changes.mRemoved, step.removed) << step.what;
    EXPECT_EQ(changes.mArrived, step.arrived) << step.what;
  }
  // The remount reported no change, yet the root path must follow the volume to its new directory.
  EXPECT_EQ(rootPath('E'), tree.mediaDirectory("elsewhere") + "/");
  EXPECT_EQ(dosName("D:"), "\\Device\\sde1");
  EXPECT_EQ(rootPath('F'), "(none)");
}

TEST_F(QopVolumeTest, FloppiesTakeAAndBOthersStartAtC) {
  tree.addFloppy(0);
  tree.addFloppy(1);
  tree.addUsbDisk({});
  tree.mount("sdb");
  tree.mount("fd1");
  tree.mount("fd0");
  EXPECT_EQ(qopLogicalDrives(), letterBit('A') | letterBit('B') | letterBit('C'));
  // fd1 was mounted first and so takes A: the order of mounting decides, not the floppy's own
  // number. The stick was mounted before both and still starts at C.
  EXPECT_EQ(dosName("A:"), "\\Device\\Floppy1");
  EXPECT_EQ(dosName("B:"), "\\Device\\Floppy0");
  EXPECT_EQ(dosName("C:"), "\\Device\\sdb");
}

TEST_F(QopVolumeTest, BeyondZAVolumeWaitsForAFreeLetter) {
  // 25 disks for the 24 letters C to Z.
  std::vector<std::string> names;
  // The names run from sda to sdy. The first 24 fill C to Z, which puts sdx on Z and leaves sdy
  // without a letter.
  for (u32 i = 0; i < 25; ++i) {
    std::string name = "sd" + std::string(1, static_cast<char>('a' + i));
    tree.addAtaDisk({.name = name, .minor = 16 * i, .host = i});
    tree.mount(name);
    names.push_back(name);
  }
  // (1 << 26) - 1 sets a bit for each of the 26 letters. It also cuts off the higher bits that the
  // inversion turns on.
  EXPECT_EQ(qopLogicalDrives(), ~(letterBit('A') | letterBit('B')) & ((1u << 26) - 1));
  EXPECT_EQ(dosName("Z:"), "\\Device\\sdx");

  // sdc is the third disk and so holds E. A single rescan both frees that letter and hands it to
  // the waiting sdy, hence E in both masks.
  tree.unmount("sdc");
  QopVolumeChanges changes = rescan();
  EXPECT_EQ(changes.mRemoved, letterBit('E'));
  EXPECT_EQ(changes.mArrived, letterBit('E'));
  EXPECT_EQ(dosName("E:"), "\\Device\\sdy");
}

TEST_F(QopVolumeTest, RootPathsComeFromWholeMountsWithEscapesDecoded) {
  tree.addUsbDisk({});
  tree.addPartition("sdb", 1);
  tree.addUsbDisk({.name = "sdc", .minor = 32, .port = 3, .host = 7});
  tree.addPartition("sdc", 1);
  // This mount shows only the directory /music of the volume. It comes first in the table, so
  // taking the first match would give the wrong root path.
  tree.mount("sdb1", tree.mediaDirectory("bind"), "/music");
  // The kernel writes a space, a tab and a backslash in its mount table as the octal escapes \040,
  // \011 and \134, which must be turned back into the real characters.
  std::string whole = tree.mount("sdb1", tree.mediaDirectory("MY STICK\tB\\S"));
  // With no mount of the whole volume, the partial one has to serve as the root path.
  std::string bindOnly = tree.mount("sdc1", tree.mediaDirectory("only bind"), "/sub");

  EXPECT_EQ(rootPath('C'), whole + "/");
  EXPECT_EQ(rootPath('D'), bindOnly + "/");
}

TEST_F(QopVolumeTest, DriveTextForms) {
  tree.addUsbDisk({});
  std::string stick = tree.mount("sdb");
  std::string stickRoot = stick + "/";
  struct Case {
    const char* text;
    i32 letter;
  };
  // The text alone decides for letter forms, so Z: gives 25 although nothing is mounted there. A
  // mount directory counts only with its final slash: stickRoot is accepted and stick is not.
  const Case cases[] = {
      {"C:", 2},   {"c:", 2},    {"C:\\", 2},  {"C:/", 2}, {"Z:", 25},     {stickRoot.c_str(), 2},
      {"C", -1},   {"C:x", -1},  {"C:\\x", -1}, {"CC:", -1}, {"1:", -1},     {stick.c_str(), -1},
      {"", -1},    {nullptr, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qopLetterOfDrivePath(c.text), c.letter) << (c.text != nullptr ? c.text : "(null)");
  }
}

TEST_F(QopVolumeTest, FailuresSetTheLastError) {
  tree.addUsbDisk({});
  tree.setLabel("sdb", "ZINDLE");
  std::string stick = tree.mount("sdb");
  char buffer[QOP_ROOT_PATH_MAX];

  errno = 0;
  // Index 3 is D, a valid letter without a volume, while 26 lies beyond Z. Both give the same
  // error.
  EXPECT_EQ(qopDriveRootPath(3, buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(qopDriveRootPath(26, buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(qopDriveRootPath(2, buffer, static_cast<u32>(stick.size() + 1)), 0u);  // no room for the "/"
  EXPECT_EQ(errno, ERANGE);
  // One more byte makes room for the slash and the terminator. The returned length counts the
  // slash but not the terminator.
  EXPECT_EQ(qopDriveRootPath(2, buffer, static_cast<u32>(stick.size() + 2)), stick.size() + 1);
  EXPECT_EQ(qopQueryDosDevice("C:", buffer, 11), 0u);  // "\Device\sdb" needs 12
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(qopQueryDosDevice("C:", buffer, 12), 11u);
  EXPECT_EQ(qopQueryDosDevice("D:", buffer, sizeof buffer), 0u);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(qopGetVolumeInformation("D:\\", buffer, sizeof buffer));
  EXPECT_EQ(errno, ENOENT);

  // A label is cut to the buffer.
  ASSERT_TRUE(qopGetVolumeInformation("C:\\", buffer, 4));
  // Four bytes hold three characters and the terminator. A short buffer is no error here, unlike
  // for root paths and device names.
  EXPECT_STREQ(buffer, "ZIN");

  qopSetFault("volume-information", true);
  EXPECT_FALSE(qopGetVolumeInformation("C:\\", buffer, sizeof buffer));
  EXPECT_EQ(errno, EIO);
  qopSetFault("volume-information", false);
}

TEST_F(QopVolumeTest, LabelSources) {
  tree.addUsbDisk({});
  struct Case {
    const char* what;
    std::function<void(const std::string&)> give;
    std::string expected;
  };
  // The cases run from the preferred source to the last resort: the encoded udev label wins even
  // when the plain one comes first in the record, then comes the plain label, then the by-label
  // link. Without any of them the call still succeeds, with an empty label.
  const Case cases[] = {
      {"encoded label decoded", [&](const std::string& node) { tree.setLabel(node, "MY STICK"); }, "MY STICK"},
      {"non-ASCII bytes", [&](const std::string& node) { tree.setLabel(node, "caf\xc3\xa9"); }, "caf\xc3\xa9"},
      {"encoded over plain, wherever it stands",
       [&](const std::string& node) { tree.setUdevRecord(node, "E:ID_FS_LABEL=A_B\nE:ID_FS_LABEL_ENC=A\\x20B\n"); },
       "A B"},
      {"plain label alone", [&](const std::string& node) { tree.setUdevRecord(node, "E:ID_FS_LABEL=Plain_1\n"); },
       "Plain_1"},
      {"by-label link when udev has no label",
       [&](const std::string& node) {
         tree.setUdevRecord(node, "E:ID_FS_TYPE=vfat\n");
         tree.addByLabelLink("BY\\x20LINK", node);
       },
       "BY LINK"},
      {"no label at all", [](const std::string&) {}, ""},
  };
  u32 number = 1;
  for (const Case& c : cases) {
    // The name must be built before addPartition() is called, because that line also advances the
    // number.
    std::string node = "sdb" + std::to_string(number);
    tree.addPartition("sdb", number++);
    c.give(node);
    tree.mount(node);
  }
  // The partitions were mounted in table order, so case i sits on the letter i places after C:
  // sdb1 on C, sdb2 on D.
  for (u32 i = 0; i < std::size(cases); ++i) {
    std::string drive = std::string(1, static_cast<char>('C' + i)) + ":\\";
    EXPECT_EQ(label(drive.c_str()), cases[i].expected) << cases[i].what;
  }
}

TEST_F(QopVolumeTest, QueriesReadLiveAttributesAndScanOnlyWhenAsked) {
  tree.addUsbDisk({});
  tree.mount("sdb");
  EXPECT_EQ(qopGetDriveType("C:\\"), QOP_DRIVE_REMOVABLE);
  // No rescan follows, so the changed type shows that this attribute is read at the time of the
  // query.
  tree.setAttribute("sdb", "removable", "0\n");
  EXPECT_EQ(qopGetDriveType("C:\\"), QOP_DRIVE_FIXED);
  tree.setLabel("sdb", "LATE");
  EXPECT_EQ(label("C:"), "LATE");

  // A new mount is seen at the next rescan, not before.
  tree.addUsbDisk({.name = "sdc", .minor = 32, .port = 3, .host = 7});
  tree.mount("sdc");
  EXPECT_EQ(qopLogicalDrives(), letterBit('C'));
  rescan();
  EXPECT_EQ(qopLogicalDrives(), letterBit('C') | letterBit('D'));
}

TEST_F(QopVolumeTest, AMissingMountTableKeepsTheTable) {
  tree.addUsbDisk({});
  tree.mount("sdb");
  ASSERT_EQ(qopLogicalDrives(), letterBit('C'));
  tree.removeMountTable();
  errno = 0;
  // The argument may be left out when the changes are of no interest. A failed scan must leave the
  // letters as they were, not report every volume as removed.
  EXPECT_FALSE(qopRescanVolumes());
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(qopLogicalDrives(), letterBit('C'));

  // After a reset there are no old letters to fall back on, so with the mount table still missing
  // the query finds no drives.
  qopResetVolumesForTesting();
  EXPECT_EQ(qopLogicalDrives(), 0u);
}

}  // namespace
