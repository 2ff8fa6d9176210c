// The program end to end: start-up over packs, Zindles plugged in and pulled out through
// the fake mount table, the greeting and farewell in the capture file, the drive's own
// packs, the network sync from the loopback server, and the ways start-up ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/quillet_session.h"

namespace {

namespace fs = std::filesystem;

// The position of each text in err, in order; fails when one is missing or out of order.
::testing::AssertionResult inOrder(const std::string& err, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    size_t found = err.find(text, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing or out of order: \"" << text << "\" in:\n" << err;
    }
    // The next search starts behind this match, so texts may have others between them but cannot
    // overlap, and a text listed twice must occur twice.
    at = found + text.size();
  }
  return ::testing::AssertionSuccess();
}

// Counts matches that do not overlap. part must not be empty, because the search would then stay
// at the same position for ever.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The two sounds are made from different values, so a farewell played in place of a greeting fails
// the sample comparison.
const std::vector<i16> kHello = ramp(2000);
const std::vector<i16> kBye = ramp(1000, 5000);

// The sound played: after the silence, exactly sound's samples.
void expectPlayed(const std::vector<float>& capture, const std::vector<i16>& sound, size_t leastSilence) {
  size_t start = QuilletSession::firstSound(capture);
  ASSERT_LT(start, capture.size()) << "no sound";
  EXPECT_GE(start, leastSilence);
  std::vector<float> expected = playedFloats(sound);
  // The length is checked before the loop reads that far. The samples must match exactly, and what
  // follows the sound is not looked at. A failed ASSERT leaves just this helper, so the calling
  // test goes on.
  ASSERT_GE(capture.size(), start + expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(capture[start + i], expected[i]) << "sample " << i;
  }
}

TEST(QuilletDriveRoad, StartUpMergesPacksAndGreetsTheDrivesPresentInLetterOrder) {
  QuilletSession session;
  // Both packs set sound_delay. The greeting for mybot is expected with 250 although its own pack
  // says 100, so the value from b.frk holds for all keys once the packs are merged.
  session.addPack("a.frk", {{"a.dl", "sound_delay = 100;\nmybot = { loadSound = \"a/hi.wav\"; };\n"},
                            {"hi.wav", wavFile(kHello)}});
  // The missing file has weight 0, so hi.wav is the one expected to play, but the missing one must
  // still be reported, and just once.
  session.addPack("b.frk", {{"b.dl",
                             "sound_delay = 250;\n"
                             "cbot = { loadSound = [ { file = \"b/hi.wav\"; }, { file = \"b/missing.wav\"; weight = 0; } ]; };\n"},
                            {"hi.wav", wavFile(kHello)}});
  session.writeUserData("\"mybot\", \"cbot\"");
  // The sticks are in place before start(), so the greetings come from the start-up itself and not
  // from a later change of the mount table.
  session.plugStick("sdb", "MyBot");
  session.plugStick("sdc", "CBot");
  session.start();
  ASSERT_TRUE(session.waitForErr("playing b/hi.wav, delay: 250\n")) << session.err();
  session.waitUntilRunning();
  EXPECT_EQ(session.stop(), 0);

  std::string err = session.err();
  EXPECT_EQ(occurrences(err, "didn't find "), 1u) << err;
  EXPECT_TRUE(inOrder(err, {"didn't find b/missing.wav\n", "loaded volume: mybot\n",
                            "playSound: mybot, soundType: loadSound\n", "playing a/hi.wav, delay: 250\n",
                            "loaded volume: cbot\n", "playing b/hi.wav, delay: 250\n"}));
  // Read after stop(), when the program can no longer be writing the file. Each serial number is
  // expected right behind its key's name, which ties sdb to mybot and sdc to cbot.
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  EXPECT_TRUE(inOrder(userData, {"\"mybot\"", "\"SN-sdb\"", "\"cbot\"", "\"SN-sdc\""})) << userData;
  // Both keys have a sound in a local pack, so there is no reason to ask the server.
  EXPECT_TRUE(session.server().requests().empty());
}

// A delay that is no integer, or a negative one, leaves the default; any other is taken.
TEST(QuilletDriveRoad, ASoundDelayThatIsNoIntegerLeavesTheDefault) {
  struct Case {
    const char* delay;
    const char* played;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {"\"100\"", "delay: 500\n", nullptr},
      {"1.5", "delay: 500\n", nullptr},
      {"[ 100 ]", "delay: 500\n", nullptr},
      {"{ ms = 100; }", "delay: 500\n", nullptr},
      {"-100", "delay: 500\n", "Ignoring sound_delay -100: a delay cannot be negative.\n"},
      {"0x64", "delay: 100\n", nullptr},
  };
  for (const Case& c : cases) {
    QuilletSession session;
    session.addPack("a.frk", {{"a.dl", std::string("sound_delay = ") + c.delay +
                                           ";\nmybot = { loadSound = \"a/hi.wav\"; };\n"},
                              {"hi.wav", wavFile(kHello)}});
    session.writeUserData("\"mybot\"");
    session.plugStick("sdb", "MyBot");
    session.start();
    EXPECT_TRUE(session.waitForErr(std::string("playing a/hi.wav, ") + c.played)) << c.delay << ":\n"
                                                                                  << session.err();
    EXPECT_EQ(session.stop(), 0) << c.delay;
    if (c.line != nullptr) {
      EXPECT_TRUE(inOrder(session.err(), {c.line, "loaded volume: mybot\n"})) << c.delay;
    } else {
      EXPECT_EQ(session.err().find("sound_delay"), std::string::npos) << c.delay << ":\n" << session.err();
    }
  }
}

TEST(QuilletDriveRoad, PluggingInGreetsAndPullingOutSaysGoodbye) {
  QuilletSession session;
  // Both unloadSound entries name the same file, one as a plain string and one with a weight, so
  // the result does not depend on which is picked.
  session.addPack("a.frk", {{"a.dl",
                             "sound_delay = 100;\n"
                             "mybot = { loadSound = \"a/hi.wav\"; unloadSound = [ \"a/bye.wav\", { file = \"a/bye.wav\"; "
                             "weight = 3; } ]; };\n"},
                            {"hi.wav", wavFile(kHello)},
                            {"bye.wav", wavFile(kBye)}});
  session.writeUserData("\"mybot\"");
  session.start();
  session.waitUntilRunning();
  EXPECT_EQ(session.err().find("unloaded volume"), std::string::npos) << "a stick that is no Zindle leaves quietly";

  session.plugStick("sdb", "MyBot");
  ASSERT_TRUE(session.waitForErr("playing a/hi.wav, delay: 100\n")) << session.err();
  EXPECT_TRUE(inOrder(session.err(), {"loaded volume: mybot\n", "playSound: mybot, soundType: loadSound\n",
                                      "playing a/hi.wav, delay: 100\n"}));
  // 100 ms are 4410 frames: at least 17 whole buffers of silence before the greeting.
  expectPlayed(session.capturedSound(), kHello, 2 * 17 * 256);
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  EXPECT_TRUE(inOrder(userData, {"zindles", "name = \"mybot\"", "sn = \"SN-sdb\"", "syncInfo"})) << userData;

  // Without this, the search for the first sound would find the greeting again instead of the
  // farewell.
  session.clearCapture();
  // Later waits and checks start from this position, so lines from the greeting cannot satisfy
  // them.
  size_t before = session.err().size();
  session.tree().unmount("sdb1");
  ASSERT_TRUE(session.waitForErr("playing a/bye.wav, delay: 100\n", before)) << session.err();
  EXPECT_TRUE(inOrder(session.err().substr(before),
                      {"unloaded volume: mybot\n", "playSound: mybot, soundType: unloadSound\n", "playing a/bye.wav"}));
  expectPlayed(session.capturedSound(), kBye, 2 * 17 * 256);
  EXPECT_EQ(readWholeFile(session.dataFile("userdata.dl")), userData) << "a removal saves nothing";
  EXPECT_EQ(session.stop(), 0);
}

// Three drives fail in two ways: the floppy and the ATA disk are not removable media, which gives
// that line twice, while the stick passes this test and is turned down as a device that is no
// zindle.
TEST(QuilletDriveRoad, DrivesThatAreNoZindlesPlayNothing) {
  QuilletSession session;
  session.writeUserData();
  session.start();
  session.waitUntilRunning();
  size_t before = session.err().size();

  session.tree().addFloppy(0);
  session.tree().mount("fd0");
  ASSERT_TRUE(session.waitForErr("loaded volume not removable media.\n", before)) << session.err();
  FakeAtaDisk fixed;
  fixed.name = "sdc";
  // Linux gives each sd disk 16 minor numbers, so sdc, the third one, starts at 32.
  fixed.minor = 32;
  fixed.host = 1;
  session.tree().addAtaDisk(fixed);
  session.tree().addPartition("sdc", 1);
  session.tree().mount("sdc1");
  // The vendor is filled up with blanks to eight characters; the log is expected to show it in
  // lower case.
  session.plugStick("sdd", "Other", "ACME    ");
  ASSERT_TRUE(session.waitForErr("Vendor ID:      acme\n", before)) << session.err();
  EXPECT_EQ(session.stop(), 0);

  std::string err = session.err().substr(before);
  EXPECT_EQ(occurrences(err, "loaded volume not removable media.\n"), 2u) << err;
  EXPECT_TRUE(inOrder(err, {"loaded device does not appear to be a zindle:\nUsbDeviceInfo:\n"}));
  EXPECT_EQ(err.find("playSound"), std::string::npos) << err;
}

// The label cannot be read: one line for each such Zindle, at start and when plugged
// in, and the drive is neither greeted, recorded nor said goodbye to.
TEST(QuilletDriveRoad, AVolumeWhoseLabelCannotBeReadIsReportedAndLeftAlone) {
  const std::string kFailed = "Failed to get volume information for inserted device.\n";
  QuilletSession session;
  session.addPack("a.frk", {{"a.dl", "mybot = { loadSound = \"a/hi.wav\"; unloadSound = \"a/hi.wav\"; };\n"},
                            {"hi.wav", wavFile(kHello)}});
  session.writeUserData("\"mybot\"");
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  session.addEnvironment("QUILLET_TEST_FAULTS=volume-information");
  session.plugStick("sdb", "MyBot");
  session.start();
  session.waitUntilRunning();
  EXPECT_EQ(occurrences(session.err(), kFailed), 1u) << session.err();

  size_t running = session.err().size();
  session.plugStick("sdc", "MyBot");
  ASSERT_TRUE(session.waitForErr(kFailed, running)) << session.err();
  session.tree().unmount("sdb1");
  session.tree().unmount("sdc1");
  // A stick that is no Zindle after the removals: they have been handled once it is seen.
  size_t before = session.err().size();
  session.plugStick("sdx", "PROBE", "ACME    ");
  ASSERT_TRUE(session.waitForErr("Vendor ID:      acme\n", before)) << session.err();
  EXPECT_EQ(session.stop(), 0);

  std::string err = session.err();
  EXPECT_EQ(occurrences(err, kFailed), 2u) << err;
  for (const char* absent : {"loaded volume: ", "unloaded volume: ", "playSound", "playing "}) {
    EXPECT_EQ(err.find(absent), std::string::npos) << absent << " in:\n" << err;
  }
  EXPECT_EQ(readWholeFile(session.dataFile("userdata.dl")), userData);
}

// A volume without a label is a Zindle all the same, under the empty drive key.
TEST(QuilletDriveRoad, AZindleWithoutALabelHasTheEmptyKey) {
  QuilletSession session;
  session.writeUserData();
  session.start();
  session.waitUntilRunning();
  std::string partition = session.tree().addLabelledStick("sdb", "unused", "VEXO    ");
  session.tree().setUdevRecord(partition, "E:ID_FS_TYPE=vfat\n");
  session.tree().mount(partition);
  ASSERT_TRUE(session.waitForErr("loadSound not found for \"\".\n")) << session.err();
  EXPECT_TRUE(inOrder(session.err(), {"loaded volume: \n", "playSound: , soundType: loadSound\n"}));
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  EXPECT_TRUE(inOrder(userData, {"zindles", "name = \"\";", "sn = \"SN-sdb\";"})) << userData;

  size_t before = session.err().size();
  session.tree().unmount(partition);
  ASSERT_TRUE(session.waitForErr("unloadSound not found for \"\".\n", before)) << session.err();
  EXPECT_TRUE(inOrder(session.err().substr(before), {"unloaded volume: \n", "playSound: , soundType: unloadSound\n"}));
  EXPECT_EQ(session.stop(), 0);
}

TEST(QuilletDriveRoad, TheDrivesOwnPackIsInstalledWhenTheKeyHasNoSound) {
  QuilletSession session;
  session.writeUserData("\"drivebot\"");
  std::string pack = packArchiveBytes({{"drivebot.dl", "drivebot = { loadSound = \"drivebot/hi.wav\"; };\n"},
                                  {"hi.wav", wavFile(kHello)}});
  session.start();
  session.waitUntilRunning();
  // OTHER.FRK holds the same bytes as drivebot.frk, so its being left behind must come from its
  // name and not from its content. The stick goes in after start-up, when no installed pack has a
  // sound for the key.
  session.plugStick("sdb", "DriveBot", "VEXO    ", {{"drivebot.frk", pack}, {"OTHER.FRK", pack}, {"x.txt", "hello"}});
  ASSERT_TRUE(session.waitForErr("playing drivebot/hi.wav, delay: 500\n")) << session.err();
  // The log names the directory by its resolved path, so the expected text needs the canonical
  // form, without symbolic links.
  std::string data = fs::canonical(session.dataDirectory()).string();
  EXPECT_TRUE(inOrder(session.err(), {"Installing NetPack: drivebot.frk\n",
                                      "Installed NetPack: drivebot.frk to " + data + "\n",
                                      "playing drivebot/hi.wav, delay: 500\n"}));
  // No pack sets sound_delay, and the delay is 500 ms: 22050 frames at 44100 Hz, which hold 86
  // whole buffers of 256 frames. The factor 2 turns frames into samples of two channels.
  expectPlayed(session.capturedSound(), kHello, 2 * 86 * 256);
  EXPECT_EQ(session.stop(), 0);

  EXPECT_EQ(readWholeFile(session.dataFile("drivebot.frk")), pack);
  // The temporary name is checked as well: after a finished installation just the pack itself may
  // remain.
  for (const char* absent : {"OTHER.FRK", "x.txt", "drivebot.frk.tmp"}) {
    EXPECT_FALSE(fs::exists(session.dataFile(absent))) << absent;
  }
  EXPECT_TRUE(session.server().requests().empty());
}

TEST(QuilletDriveRoad, TheSyncFetchesAKeyThatNoPackHas) {
  QuilletSession session;
  session.writeUserData();
  TempDir served;
  writeFile(served.file("netbot.frk"), packArchiveBytes({{"netbot.dl", "netbot = { loadSound = \"netbot/hi.wav\"; };\n"},
                                                    {"hi.wav", wavFile(kHello)}}));
  session.server().serveDirectory(served.path());
  // The manifest links the key to its pack under bots and describes the pack under files, so the
  // program can get from the key to the file it has to fetch.
  session.server().route(
      "/manifest.txt",
      LoopbackReply::ok("bots = { netbot = [ \"netbot.frk\" ]; };\n"
                        "files = [ { file = \"netbot.frk\"; type = \"soundpack\"; contentVersion = 1; } ];\n" +
                        session.serverList() + "\n"));
  session.start();
  session.waitUntilRunning();
  // The stick has no pack and neither has the data directory, which leaves the server as the one
  // source of the sound.
  session.plugStick("sdb", "NetBot", "VEXO    ", {{"readme.txt", "not a pack"}});
  ASSERT_TRUE(session.waitForErr("playing netbot/hi.wav, delay: 500\n")) << session.err();
  // The order shows the path taken: the sound is asked for first, the sync starts because of that
  // key, and the greeting follows when the pack has arrived.
  EXPECT_TRUE(inOrder(session.err(), {"loaded volume: netbot\n", "playSound: netbot, soundType: loadSound\n",
                                      "doing sync because of bot netbot\n", "playing netbot/hi.wav, delay: 500\n"}));
  EXPECT_EQ(session.stop(), 0);

  // The whole list is compared, so a repeated or additional request fails the test too.
  EXPECT_EQ(session.server().requests(), (std::vector<std::string>{"GET /manifest.txt", "GET /netbot.frk"}));
  EXPECT_EQ(readWholeFile(session.dataFile("netbot.frk")), readWholeFile(served.file("netbot.frk")));
  std::string userData = readWholeFile(session.dataFile("userdata.dl"));
  EXPECT_TRUE(inOrder(userData, {"syncInfo", "lastSyncTime", "bots", "\"netbot\"", "server"})) << userData;
}

TEST(QuilletDriveRoad, SigtermEndsTheProgramAndASecondInstanceIsRefused) {
  QuilletSession session;
  session.writeUserData();
  session.start();
  session.waitUntilRunning();
  // The first instance is still running on the same data directory. The second must end by itself,
  // and the first must still stop with status 0 afterwards.
  QuilletRun second = session.runner().run({"-d", session.dataDirectory()});
  EXPECT_EQ(second.status, 255);
  EXPECT_EQ(second.err, "Quillet is already running...\n");
  EXPECT_EQ(session.stop(), 0);
}

TEST(QuilletDriveRoad, EndsCleanlyWhileASoundPlays) {
  QuilletSession session;
  // Twenty seconds of sound last far longer than the step from the playing line to stop(), so the
  // program is told to end in the middle of the file.
  std::string mp3 = encodeWithLame(wavFile(sine(44100 * 20, 2, 440.0, 0.5, 44100)), {"-b", "128"});
  ASSERT_FALSE(mp3.empty());
  session.addPack("a.frk", {{"a.dl", "sound_delay = 0;\nmybot = { loadSound = \"a/long.mp3\"; };\n"}, {"long.mp3", mp3}});
  session.writeUserData("\"mybot\"");
  session.start();
  session.waitUntilRunning();
  session.plugStick("sdb", "MyBot");
  ASSERT_TRUE(session.waitForErr("playing a/long.mp3, delay: 0\n")) << session.err();
  EXPECT_EQ(session.stop(), 0);
  std::string err = session.err();
  EXPECT_EQ(err.find("Decoding error"), std::string::npos) << err;
  EXPECT_EQ(err.find("ERROR"), std::string::npos) << err;
}

// prepare runs before the start and line after the end, since an expected message can contain a
// path that prepare has set. Both are plain function pointers, so their lambdas cannot capture
// anything.
struct ExitCase {
  const char* what;
  void (*prepare)(QuilletSession& session);
  int status;
  std::string (*line)(const QuilletSession& session);
};

TEST(QuilletDriveRoad, StartUpFailuresEndWithTheirCodes) {
  const ExitCase cases[] = {
      {"a file in the data directory's way",
       [](QuilletSession& session) {
         // A regular file stands where a parent directory is needed, so making the directory fails
         // whatever the permissions are.
         writeFile(session.dataFile("blocker"), "a file");
         session.useDataDirectory(session.dataFile("blocker") + "/data");
       },
       255,
       [](const QuilletSession& session) {
         // The text stops before the system's reason, which is left open.
         return "Error making data dir \"" + session.dataDirectory() + "\": ";
       }},
      {"no mount table to watch", [](QuilletSession& session) { session.tree().removeMountTable(); }, 255,
       [](const QuilletSession&) {
         // 0x2 is the error number ENOENT in hex. The window cases show 0xc, which is 12, ENOMEM.
         // They end with status 0, so their message is what tells them from a normal end.
         return std::string("Error: Registering for device notification, 0x2. No such file or directory\n");
       }},
      {"no window class", [](QuilletSession& session) { session.addEnvironment("QUILLET_TEST_FAULTS=window-class"); },
       0, [](const QuilletSession&) { return std::string("Error: Window Registration Failed, 0xc. Cannot allocate memory\n"); }},
      {"no window", [](QuilletSession& session) { session.addEnvironment("QUILLET_TEST_FAULTS=window-create"); }, 0,
       [](const QuilletSession&) { return std::string("Error: Window Creation Failed, 0xc. Cannot allocate memory\n"); }},
  };
  for (const ExitCase& c : cases) {
    // Each case gets a new session because prepare changes the directory, the device tree or the
    // environment for good.
    QuilletSession session;
    c.prepare(session);
    session.start();
    // The program has to end without being told to, so the test waits here and does not call
    // stop().
    EXPECT_EQ(session.waitForEnd(), c.status) << c.what;
    EXPECT_NE(session.err().find(c.line(session)), std::string::npos) << c.what << ":\n" << session.err();
  }
}

TEST(QuilletDriveRoad, MissingLevelsOfTheDataDirectoryAreMade) {
  QuilletSession session;
  std::string deep = session.dataFile("one/two/three");
  session.useDataDirectory(deep);
  session.start();
  session.waitUntilRunning();
  EXPECT_EQ(session.stop(), 0);
  // The message names the full path, although two of its parent levels are missing as well.
  EXPECT_TRUE(inOrder(session.err(), {"Data dir \"" + deep + "\" does not exist. Creating it.\n"}));
  EXPECT_TRUE(fs::is_directory(deep));
}

}  // namespace
