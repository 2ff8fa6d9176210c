// The window procedure and the device events over a fake drive tree. Only drives that
// are no Zindles reach the identity step here, so the bot manager is never told; the
// Zindle road runs end to end in the e2e tests.
#include "app/vexo_device_events.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/qop_volume.h"
#include "libs/platform/qop_window.h"
#include "libs/runtime/qo_mem.h"
#include "runtime/qo_capture_sink.h"
#include "support/fake_system_tree.h"

namespace {

// Gives the zero-based drive index: 'A' is 0, 'D' is 3, 'G' is 6. The same number indexes
// volumeLabels and names the letter's bit in a volume mask.
constexpr u32 letterOf(char letter) { return static_cast<u32>(letter - 'A'); }
constexpr u32 bitOf(char letter) { return 1u << letterOf(letter); }

// C: the internal root disk; D to G: USB sticks that are no Zindles, each of its own
// vendor, so that the identity dump tells which letter was handled.
class VexoDeviceEventsTest : public ::testing::Test {
 protected:
  // The members are already built when this body runs, so mUse has put mTree in place before the
  // volumes are reset and the disks are added.
  VexoDeviceEventsTest() {
    qopResetVolumesForTesting();
    mTree.addAtaDisk({});
    mTree.addPartition("sda", 1);
    mTree.mount("sda1", "/");
    const char* vendors[] = {"DDDD    ", "EEEE    ", "FFFF    ", "GGGG    "};
    // For i = 0 this makes sdb with minor 16, port 2 and host 6; for i = 3 it makes sde with minor
    // 64, port 5 and host 9. No two sticks share a value, so none can be taken for another.
    for (u32 i = 0; i < 4; ++i) {
      std::string disk = std::string("sd") + static_cast<char>('b' + i);
      mTree.addUsbDisk(
          {.name = disk, .minor = 16 * (i + 1), .vendor = vendors[i], .serial = disk, .port = i + 2, .host = i + 6});
      mTree.addPartition(disk, 1);
      mTree.mount(disk + "1");
    }
  }
  ~VexoDeviceEventsTest() override {
    // The labels live in a global array that outlasts the fixture. The loop variable is a
    // reference to the pointer, so that the null lands in the array itself and the next test
    // starts with no letter loaded.
    for (char*& label : volumeLabels) {
      qoMemFree(label);
      label = nullptr;
    }
    qopResetVolumesForTesting();
  }

  // Builds the record that a device message points to. A case can pass another type with a valid
  // mask, which shows that the type in the header alone makes the handler ignore it.
  static QopDeviceBroadcastVolume volume(u32 mask, u32 type = QOP_DBT_DEVTYP_VOLUME) {
    QopDeviceBroadcastVolume record = {};
    record.mHeader = {sizeof record, type, 0};
    record.mUnitMask = mask;
    return record;
  }

  // The order of these members matters: mUse refers to mTree, so the tree must be built before it
  // and destroyed after it.
  FakeSystemTree mTree;
  ScopedTestRoot mUse{mTree};
  QoCaptureSink mErrors{qoErr, QoCaptureSink::kSilence};
};

// Sends one broadcast per case and tells from the identity dump which letter was handled. For E
// and G together the mask is 0x10 | 0x40 = 0x50, whose lowest set bit is 4, so E is taken and G is
// left alone. The mask 0xFC000000 sets bits 26 to 31, which lie past Z at bit 25 and must not
// count as letters.
TEST_F(VexoDeviceEventsTest, OnlyVolumeArrivalsAndRemovalsOfTheLowestLetterAreHandled) {
  struct Case {
    const char* what;
    u32 event;
    u32 type;
    u32 mask;
    std::string vendor;  // of the letter handled; empty: nothing happens
  } cases[] = {
      {"arrival on E", QOP_DBT_DEVICEARRIVAL, QOP_DBT_DEVTYP_VOLUME, bitOf('E'), "eeee"},
      {"E and G: E only", QOP_DBT_DEVICEARRIVAL, QOP_DBT_DEVTYP_VOLUME, bitOf('E') | bitOf('G'), "eeee"},
      {"G and bits beyond Z", QOP_DBT_DEVICEARRIVAL, QOP_DBT_DEVTYP_VOLUME, bitOf('G') | 0xFC000000u, "gggg"},
      {"no letter", QOP_DBT_DEVICEARRIVAL, QOP_DBT_DEVTYP_VOLUME, 0, ""},
      {"only bit 26", QOP_DBT_DEVICEARRIVAL, QOP_DBT_DEVTYP_VOLUME, 1u << 26, ""},
      {"another event", 0x8007, QOP_DBT_DEVTYP_VOLUME, bitOf('E'), ""},
      {"a device interface", QOP_DBT_DEVICEARRIVAL, QOP_DBT_DEVTYP_DEVICEINTERFACE, bitOf('E'), ""},
      {"removal of a letter without a Zindle", QOP_DBT_DEVICEREMOVECOMPLETE, QOP_DBT_DEVTYP_VOLUME, bitOf('E'), ""},
  };
  for (const Case& c : cases) {
    mErrors.clear();
    QopDeviceBroadcastVolume record = volume(c.mask, c.type);
    onDeviceChange(c.event, &record.mHeader);
    // The fake stick reports its vendor in capitals, but the dump shows it in small letters, so
    // the cases hold the small form.
    std::string expected =
        c.vendor.empty() ? "" : "loaded device does not appear to be a zindle:\nUsbDeviceInfo:\n   Vendor ID:      " + c.vendor;
    // Only the start is compared, because the dump goes on after the vendor. For a case without a
    // vendor this compares two empty strings and proves nothing, which is why the whole text is
    // checked to be empty below.
    EXPECT_EQ(mErrors.text().substr(0, expected.size()), expected) << c.what;
    if (c.vendor.empty()) {
      EXPECT_EQ(mErrors.text(), "") << c.what;
    }
  }
  mErrors.clear();
  // A device message may come without a record; the handler must return without reading it or
  // writing a line.
  onDeviceChange(QOP_DBT_DEVICEARRIVAL, nullptr);
  EXPECT_EQ(mErrors.text(), "");
}

TEST_F(VexoDeviceEventsTest, TheRemovableTestRefusesFixedDisksFloppiesAndEmptyLetters) {
  mTree.addFloppy(0);
  mTree.mount("fd0");
  // The floppy is mounted after the fixture's own drives, so the volumes are scanned again before
  // any letter is asked about.
  qopRescanVolumes();
  EXPECT_TRUE(isRemovableDrive(letterOf('D')));
  EXPECT_FALSE(isRemovableDrive(letterOf('A'))) << "a floppy";
  EXPECT_FALSE(isRemovableDrive(letterOf('C'))) << "the internal disk";
  EXPECT_FALSE(isRemovableDrive(letterOf('Q'))) << "no volume";

  volumeArrived(letterOf('A'), false);
  volumeArrived(letterOf('C'), true);
  // Both letters are refused, yet the two calls together write one line. Comparing the whole text
  // also proves that neither drive got as far as the identity dump.
  EXPECT_EQ(mErrors.text(), "loaded volume not removable media.\n");
}

TEST_F(VexoDeviceEventsTest, AnArrivalOnALoadedLetterForgetsTheOldLabelFirst) {
  // Plants a label as if F were already loaded. It comes from qoMemAlloc because the fixture
  // releases labels with qoMemFree, and the label must suit that.
  volumeLabels[letterOf('F')] = static_cast<char*>(qoMemAlloc(VEXO_LABEL_SIZE));
  volumeArrived(letterOf('F'), false);
  // A search with rfind from position 0 can match only at the start, so this is a prefix test. It
  // also fixes the order: the line about the loaded volume comes before the new identity step.
  EXPECT_EQ(mErrors.text().rfind("volume already loaded.\nloaded device does not appear to be a zindle:\n", 0), 0u)
      << mErrors.text();
  // The old label is gone, and since the stick in F is no Zindle, no new one took its place. The
  // removal that follows therefore finds nothing to unload and stays silent.
  EXPECT_EQ(volumeLabels[letterOf('F')], nullptr);
  mErrors.clear();
  volumeRemoved(letterOf('F'));
  EXPECT_EQ(mErrors.text(), "");
}

TEST_F(VexoDeviceEventsTest, TheScanPassesOverDrivesThatAreNotRemovableWithoutALine) {
  scanDrives();
  std::string text = mErrors.text();
  size_t d = text.find("Vendor ID:      dddd");
  size_t g = text.find("Vendor ID:      gggg");
  // This must hold before the order below means anything, since npos is the largest size_t value.
  EXPECT_NE(d, std::string::npos) << text;
  EXPECT_LT(d, g) << "letter order";
  EXPECT_EQ(text.find("not removable"), std::string::npos) << text;
}

TEST_F(VexoDeviceEventsTest, TheWindowProcedure) {
  // The number of this message is handed out at run time, so the test stores it in the global
  // itself before it sends the message.
  taskbarCreatedMessage = qopRegisterWindowMessage("TaskbarCreated");
  testing::internal::CaptureStdout();
  EXPECT_EQ(mainWndProc(nullptr, taskbarCreatedMessage, 7, 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Detected explorer crash, from 7\n");
  QopDeviceBroadcastVolume record = volume(bitOf('D'));
  // The record travels as a pointer inside the last message parameter, the form in which the
  // window procedure hands it on to the device event code. The vendor of D in the dump shows that
  // it arrived whole.
  EXPECT_EQ(mainWndProc(nullptr, QOP_WM_DEVICECHANGE, QOP_DBT_DEVICEARRIVAL, reinterpret_cast<QopLParam>(&record)), 0);
  EXPECT_NE(mErrors.text().find("dddd"), std::string::npos);
  EXPECT_EQ(mainWndProc(nullptr, 0x0401, 1, 2), 0) << "anything else: the default procedure";
}

}  // namespace
