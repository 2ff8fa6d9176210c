/*
 * Checks how a USB stick is identified from a drive number. The plain tests call the UsbDeviceInfo
 * setters, the name check, the dump and regexCaptureSymbol directly. The fixture tests build a
 * fake system tree, mount disks in it and ask getUsbDeviceInfo for a drive, counted from 0 for A,
 * so 2 is C and 3 is D. That lookup compares the volume's device number with those of the USB
 * disks and takes the fields from the matching interface paths. Volume state outlives a tree, so
 * it is reset whenever the tree changes, and error output is captured because its exact text is
 * part of what is tested.
 */
#include "app/usb_device_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "libs/platform/qop_device.h"
#include "libs/platform/qop_fault.h"
#include "libs/platform/qop_volume.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_stream_format.h"
#include "runtime/qo_capture_sink.h"
#include "support/fake_system_tree.h"

namespace {

// A field's text, or "(0)" for a field never set.
std::string text(QoSymbol field) {
  return field.id() == 0 ? "(0)" : field.text();
}

// Joins the five fields in a fixed order, so one string comparison covers the whole record and
// also shows which fields stayed unset.
std::string fields(const UsbDeviceInfo& info) {
  return text(info.vendor()) + " | " + text(info.product()) + " | " + text(info.revision()) + " | " +
         text(info.serial()) + " | " + text(info.mountPath());
}

std::string dump(const UsbDeviceInfo& info) {
  // The returned std::string is built before the local buffer is destroyed, so callers never hold
  // a pointer into it.
  QoCbuf out;
  out << info;
  return out.buffer();
}

// A drive table over a fake tree: an internal disk on C and the sticks the test adds.
class UsbDeviceInfoTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the fake root is already in place when the
  // volumes are reset. The internal disk is mounted first and takes C, which leaves D for the next
  // one.
  UsbDeviceInfoTest() {
    qopResetVolumesForTesting();
    tree.addAtaDisk({});
    tree.addPartition("sda", 1);
    tree.mount("sda1", "/");
  }
  // Runs before the members are destroyed, so the volumes are dropped while the fake tree still
  // exists.
  ~UsbDeviceInfoTest() override { qopResetVolumesForTesting(); }

  // The worked example's stick (VEXO, Stick, 1.00, AB12cd) as sdb with partition sdb1 on D.
  void addZindle() {
    tree.addUsbDisk({});
    tree.addPartition("sdb", 1);
    tree.mount("sdb1");
  }
  // A further USB disk whose device number claims to be sdb's.
  void addTwinOfSdb(FakeUsbDisk disk) {
    tree.addUsbDisk(disk);
    // Overwrites the number that the disk's own minor gave it, so a twin added with minor 80 still
    // reports 8:16.
    tree.setAttribute(disk.name, "dev", "8:16\n");
  }

  // The order of these members matters: the scoped root refers to the tree, so the tree must be
  // built first and destroyed last.
  FakeSystemTree tree;
  ScopedTestRoot use{tree};
  QoCaptureSink err{qoErr, QoCaptureSink::kSilence};
};

// The bytes c3 84 are an upper-case letter in UTF-8 and must come through unchanged while the X
// after them becomes x: lower-casing touches ASCII letters only.
TEST(UsbDeviceInfo, SettersLowerCaseVendorAndProductOnlyAndTakeEmptyAsUnset) {
  using Setter = void (UsbDeviceInfo::*)(const char*);
  using Getter = QoSymbol (UsbDeviceInfo::*)() const;
  struct Case {
    Setter set;
    Getter get;
    const char* input;
    std::string expected;
  };
  const Case cases[] = {
      {&UsbDeviceInfo::setVendor, &UsbDeviceInfo::vendor, "VeXo", "vexo"},
      {&UsbDeviceInfo::setVendor, &UsbDeviceInfo::vendor, "", "(0)"},
      {&UsbDeviceInfo::setVendor, &UsbDeviceInfo::vendor, nullptr, "(0)"},
      {&UsbDeviceInfo::setProduct, &UsbDeviceInfo::product, "STICK_2 \xc3\x84X", "stick_2 \xc3\x84x"},
      {&UsbDeviceInfo::setProduct, &UsbDeviceInfo::product, "", "(0)"},
      {&UsbDeviceInfo::setRevision, &UsbDeviceInfo::revision, "1.00A", "1.00A"},
      {&UsbDeviceInfo::setRevision, &UsbDeviceInfo::revision, nullptr, "(0)"},
      {&UsbDeviceInfo::setSerial, &UsbDeviceInfo::serial, "AB12cd", "AB12cd"},
      {&UsbDeviceInfo::setSerial, &UsbDeviceInfo::serial, "", "(0)"},
      {&UsbDeviceInfo::setMountPath, &UsbDeviceInfo::mountPath, "/media/My Stick/", "/media/My Stick/"},
      {&UsbDeviceInfo::setMountPath, &UsbDeviceInfo::mountPath, nullptr, "(0)"},
  };
  for (const Case& c : cases) {
    // Each case stores "something" first, so an expected "(0)" proves that empty or null input
    // clears an earlier value and does not merely leave the field untouched.
    UsbDeviceInfo info;
    (info.*c.set)("something");
    (info.*c.set)(c.input);
    // A null char pointer must not be streamed, hence the substitute text in the failure message.
    EXPECT_EQ(text((info.*c.get)()), c.expected) << (c.input != nullptr ? c.input : "(null)");
  }
  EXPECT_EQ(fields(UsbDeviceInfo()), "(0) | (0) | (0) | (0) | (0)");
}

// The name is found as a substring, whatever its case: "MyVexoStick" counts. Vendor "vex" with
// product "o" does not, so the two fields are searched separately, not joined.
TEST(UsbDeviceInfo, IsZindleLooksAtVendorAndProductOnly) {
  struct Case {
    const char* vendor;
    const char* product;
    const char* revision;
    const char* serial;
    bool zindle;
  };
  const Case cases[] = {
      {"vexo", "stick", nullptr, nullptr, true},  {"VeXo", nullptr, nullptr, nullptr, true},
      {nullptr, "MyVexoStick", nullptr, nullptr, true}, {"generic", "flash", "vexo", "vexo9", false},
      {"vex", "o", nullptr, nullptr, false},      {nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    UsbDeviceInfo info;
    info.setVendor(c.vendor);
    info.setProduct(c.product);
    info.setRevision(c.revision);
    info.setSerial(c.serial);
    EXPECT_EQ(info.isZindle(), c.zindle) << fields(info);
  }
}

TEST(UsbDeviceInfo, DumpWritesTheSetFieldsOneLevelIn) {
  UsbDeviceInfo info;
  EXPECT_EQ(dump(info), "UsbDeviceInfo:\n");
  info.setVendor("vexo");
  info.setSerial("AB12cd");
  EXPECT_EQ(dump(info), "UsbDeviceInfo:\n   Vendor ID:      vexo\n   Serial Number:  AB12cd\n");

  info.setProduct("stick");
  info.setRevision("1.00");
  info.setMountPath("/media/ZINDLE/");
  // Starting inside an indent shows that levels add up: the heading sits at 3 spaces and the
  // fields at 6, and "after" is back at 3, so the dump undoes its own level.
  QoCbuf out;
  out << qoIndent() << "before:\n" << info << "after\n";
  EXPECT_STREQ(out.buffer(),
               "   before:\n"
               "   UsbDeviceInfo:\n"
               "      Vendor ID:      vexo\n"
               "      Product ID:     stick\n"
               "      Revision:       1.00\n"
               "      Serial Number:  AB12cd\n"
               "      Mount Path:     /media/ZINDLE/\n"
               "   after\n");
}

// Searching "xb" matches the second alternative, so group 1 exists but took no part and gives
// null, as does group 25, which the pattern lacks. Group 0 is the whole match.
TEST(UsbDeviceInfo, RegexCaptureSymbolInternsMatchedGroupsOnly) {
  QoRegex pattern("(a)|(b)");
  QoRegexMatch match;
  ASSERT_TRUE(pattern.search("xb", match));
  EXPECT_EQ(regexCaptureSymbol(match, 1), nullptr);
  EXPECT_EQ(regexCaptureSymbol(match, 2), QoSymbol("b").text());  // the interned text itself
  EXPECT_STREQ(regexCaptureSymbol(match, 0), "b");
  EXPECT_EQ(regexCaptureSymbol(match, 25), nullptr);
}

// The expected texts show the path's effects: trailing blanks go, while inner spaces, '&' and '#'
// become '_', so "VeXo&Co#1" reads "vexo_co_1". A missing serial number reads "0", but a blank
// revision stays unset.
TEST_F(UsbDeviceInfoTest, DevicePathsGiveTheIdentity) {
  struct Case {
    const char* what;
    FakeUsbDisk disk;
    bool internal;  // an ATA disk in place of the USB one
    std::string fields;
    bool zindle;
  };
  const Case cases[] = {
      {"the worked example", {}, false, "vexo | stick | 1.00 | AB12cd | (0)", true},
      {"vendor in mixed case", {.vendor = "VeXo"}, false, "vexo | stick | 1.00 | AB12cd | (0)", true},
      {"product only",
       {.vendor = "Generic ", .model = "MyVexo"},
       false,
       "generic | myvexo | 1.00 | AB12cd | (0)",
       true},
      {"vexo in the serial alone",
       {.vendor = "Generic", .model = "Flash", .serial = "vexo9"},
       false,
       "generic | flash | 1.00 | vexo9 | (0)",
       false},
      {"no serial number", {.serial = std::nullopt}, false, "vexo | stick | 1.00 | 0 | (0)", true},
      {"blank revision", {.rev = "    "}, false, "vexo | stick | (0) | AB12cd | (0)", true},
      {"separators in the firmware texts",
       {.vendor = "VeXo&Co#1", .model = "A B", .serial = "S#1&x"},
       false,
       "vexo_co_1 | a_b | 1.00 | S_1_x | (0)",
       true},
      {"USB disk that is not mass storage", {.interfaceClass = "ff"}, false, "(0) | (0) | (0) | (0) | (0)", false},
      {"internal disk with the right number", {}, true, "(0) | (0) | (0) | (0) | (0)", false},
  };
  for (const Case& c : cases) {
    FakeSystemTree caseTree;
    ScopedTestRoot caseRoot(caseTree);
    // Must follow the switch to the case's own tree, or volumes of the previous tree could answer.
    // The stick is the only disk mounted here, so it gets C and is asked for as 2.
    qopResetVolumesForTesting();
    if (c.internal) {
      // Minor 16 gives this disk the number sdb has in the USB cases, and it is removable too, so
      // only its not being a USB disk can keep the fields empty.
      caseTree.addAtaDisk({.name = "sdb", .minor = 16, .vendor = "VEXO", .model = "Stick", .removable = true});
    } else {
      caseTree.addUsbDisk(c.disk);
    }
    caseTree.addPartition("sdb", 1);
    caseTree.mount("sdb1");
    UsbDeviceInfo info = getUsbDeviceInfo(2);
    EXPECT_EQ(fields(info), c.fields) << c.what;
    EXPECT_EQ(info.isZindle(), c.zindle) << c.what;
  }
  EXPECT_EQ(err.text(), "");
}

TEST_F(UsbDeviceInfoTest, EveryMatchingInterfaceIsTakenAndTheLaterWins) {
  addZindle();
  // sdf claims sdb's number and has no revision: its fields win, the revision stays.
  addTwinOfSdb({.name = "sdf", .minor = 80, .vendor = "Later", .model = "Twin", .rev = "", .serial = "ZZ9",
                .port = 6, .host = 10});
  // sdg claims it too, but is no USB disk.
  tree.addAtaDisk({.name = "sdg", .minor = 96, .vendor = "Other", .host = 11});
  tree.setAttribute("sdg", "dev", "8:16\n");

  // The revision 1.00 comes from sdb: a later interface without one leaves the earlier value
  // alone, unlike calling setRevision with null, which clears it.
  EXPECT_EQ(fields(getUsbDeviceInfo(3)), "later | twin | 1.00 | ZZ9 | (0)");
  EXPECT_EQ(err.text(), "");
}

TEST_F(UsbDeviceInfoTest, InterfacePathsLongerThanTheDetailBufferAreSkipped) {
  addZindle();
  // A path of 1023 bytes fills the 1024-byte detail with its terminator; 1024 bytes do not fit.
  std::string shortest = "\\\\?\\usbstor#disk&ven_VEXO&prod_Stick&rev_1.00#&0#" + std::string(QOP_DISK_INTERFACE_CLASS);
  // The path built above has an empty serial number, so what remains up to 1023 is the longest
  // serial that fits.
  size_t fitting = 1023 - shortest.size();
  addTwinOfSdb({.name = "sdf", .minor = 80, .serial = std::string(fitting, 'F'), .port = 6, .host = 10});
  // One byte longer than sdf's path. As a later match would win, reading back the F serial proves
  // that this one was skipped, and no error line is written for it.
  addTwinOfSdb({.name = "sdg", .minor = 96, .serial = std::string(fitting + 1, 'G'), .port = 7, .host = 11});

  EXPECT_EQ(text(getUsbDeviceInfo(3).serial()), std::string(fitting, 'F'));
  EXPECT_EQ(err.text(), "");
}

TEST_F(UsbDeviceInfoTest, FailuresWriteOneLineEach) {
  addZindle();
  struct Case {
    const char* what;
    u32 letter;
    // Breaks something just before the lookup; the function after it must restore it, since all
    // cases share one tree and run in order.
    std::function<void()> before;
    std::function<void()> after;
    std::string lines;
    std::string fields;
  };
  const std::string empty = "(0) | (0) | (0) | (0) | (0)";
  const Case cases[] = {
      {"a letter without a volume", 6, [] {}, [] {}, "Can't get device handle for \\\\.\\G:\n", empty},
      {"no letter at all", 26, [] {}, [] {}, "Can't get device handle for \\\\.\\?:\n", empty},
      // An unknown volume number matches nothing, not even disks whose number is unknown too.
      {"the volume's number is unknown",
       3,
       [] { qopSetFault("device-number", true); },
       [] { qopSetFault("device-number", false); },
       "Error getting device number for device: 5\n",
       empty},
      {"the disk interfaces cannot be listed",
       3,
       [&] { std::filesystem::rename(tree.root() + "/sys/class/block", tree.root() + "/sys/class/hidden"); },
       [&] { std::filesystem::rename(tree.root() + "/sys/class/hidden", tree.root() + "/sys/class/block"); },
       "Failed to get device interfaces\n",
       empty},
  };
  for (const Case& c : cases) {
    c.before();
    // Drops whatever the setup wrote, so the comparison sees only the lookup's own lines.
    err.reset();
    // EXPECT rather than ASSERT, so that a mismatch does not leave the loop before the fault is
    // taken back.
    EXPECT_EQ(fields(getUsbDeviceInfo(c.letter)), c.fields) << c.what;
    EXPECT_EQ(err.text(), c.lines) << c.what;
    c.after();
  }

  // A later disk whose number cannot be read is passed over after its line.
  tree.addUsbDisk({.name = "sdf", .minor = 80, .vendor = "Broken", .port = 6, .host = 10});
  tree.setAttribute("sdf", "dev", "garbage\n");
  err.reset();
  EXPECT_EQ(fields(getUsbDeviceInfo(3)), "vexo | stick | 1.00 | AB12cd | (0)");
  EXPECT_EQ(err.text(), "Error getting device number for device: 5\n");
}

TEST_F(UsbDeviceInfoTest, StorageDeviceNumberOrNone) {
  addZindle();
  QopDevice* volume = qopOpenDevice("\\\\.\\D:");
  ASSERT_NE(volume, nullptr);
  // The major number sits above the low 20 bits and the minor below: 8:16 gives 8388608 + 16 =
  // 8388624. D is the partition sdb1, yet the number is that of the whole disk.
  EXPECT_EQ(storageDeviceNumber(volume), 8u << 20 | 16);
  EXPECT_EQ(err.text(), "");
  // The handle stays open across the unplugging, so the number is read anew on each call, and the
  // failure gives QO_NONE plus one line. The handle must still be closed afterwards.
  tree.unplug("sdb");
  EXPECT_EQ(storageDeviceNumber(volume), QO_NONE);
  EXPECT_EQ(err.text(), "Error getting device number for device: 2\n");
  qopCloseDevice(volume);
}

}  // namespace
