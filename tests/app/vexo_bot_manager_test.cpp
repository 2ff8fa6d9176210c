#include "app/vexo_bot_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/net_pack.h"
#include "app/sound_fake_audio.h"
#include "app/sound_fixtures.h"
#include "app/usb_device_info.h"
#include "datalang/dl_leak_check.h"
#include "libs/datalang/dl_dump.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qou_mersenne_twister.h"
#include "libs/runtime/qou_weighted_random.h"
#include "runtime/qo_capture_sink.h"
#include "runtime/qou_scripted_random.h"
#include "support/drive_road_fixtures.h"
#include "support/fake_system_tree.h"
#include "support/loopback_http_server.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using Members = std::vector<std::pair<std::string, std::string>>;

// A fixed-seed twister that counts the numbers it hands out (a chooser draw takes two).
class CountingTwister : public QouRandom {
 public:
  u32 next() override {
    ++mNumbers;
    return mTwister.next();
  }
  u32 numbers() const { return mNumbers; }

 private:
  QouMersenneTwister mTwister{1234};
  u32 mNumbers = 0;
};

const std::string& wav() {
  static const std::string bytes = wavFile(ramp(64));
  return bytes;
}

// A ".frk" pack made by the archive writer (content version 1, so that it has a CRC).
std::string packBytes(const Members& members) {
  std::string bytes = packArchiveBytes(members);
  EXPECT_FALSE(bytes.empty());
  return bytes;
}

QoVector<u32> weights(std::initializer_list<u32> list) {
  QoVector<u32> out;
  for (u32 weight : list) {
    out.push_back(weight);
  }
  return out;
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string dump(DlAtom atom) {
  QoCbuf text;
  text << atom;
  return std::string(text.buffer(), text.cursor());
}

std::string serverList(const LoopbackHttpServer& server) {
  return "server = [ { data_url = \"" + server.url("") +
         "\"; manifest_file = \"manifest.txt\"; update_frequency = 30; } ];";
}

// A data directory that is the working directory, with the samples a.wav .. g.wav on
// disk; a fake audio device; a fake system tree whose route table says whether the
// network is up (down unless a test says otherwise) and whose media directory is the
// drive, holding x.txt; the packs and the manager made by start().
class VexoBotManagerTest : public DlLeakCheck {
 protected:
  void SetUp() override {
    DlLeakCheck::SetUp();
    mOldDirectory = fs::current_path();
    fs::current_path(mData.path());
    qofClearArchiveCache();
    // As in the running program, so that a lock taken twice would hang here.
    qoMutexAddRef();
    setConnected(false);
    for (char name = 'a'; name <= 'g'; ++name) {
      writeFile(std::string(1, name) + ".wav", wav());
    }
    writeFile(mDrive + "/x.txt", "not a pack");
  }

  void TearDown() override {
    mBots.reset();
    mPacks.reset();
    qofClearOsFaults();
    qoMutexRelease();
    qofClearArchiveCache();
    fs::current_path(mOldDirectory);
    DlLeakCheck::TearDown();
  }

  void setConnected(bool connected) {
    std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    if (connected) {
      table += "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    fs::create_directories(mTree.root() + "/proc/net");
    writeFile(mTree.root() + "/proc/net/route", table);
  }

  // Writes voices.frk with voices.dl = dl, hi.wav and bye.wav, merges the packs and
  // starts a manager on them, drawing from the counting twister; the time-based sync is
  // not due.
  void start(const std::string& dl) {
    writeFile("voices.frk", packBytes({{"voices.dl", dl}, {"hi.wav", wav()}, {"bye.wav", wav()}}));
    mPacks = std::make_unique<NetPack>(QoSymbol("."));
    ASSERT_TRUE(mPacks->reload());
    mBots = std::make_unique<VexoBotManager>();
    mBots->init(mPacks.get());
    mBots->setRandomSourceForTesting(&mTwister);
    mBots->userData().syncInfo().markSynced(QoSymbol());
  }

  UsbDeviceInfo drive(const char* serial) const {
    UsbDeviceInfo info;
    info.setSerial(serial);
    info.setMountPath(mDrive.c_str());
    return info;
  }

  void play(const char* key) {
    UsbDeviceInfo info = drive("SN1");
    mBots->playSound(QoSymbol(key), QoSymbol("loadSound"), &info);
  }

  std::string takeErrors() {
    std::string text = mErr.text();
    mErr.reset();
    return text;
  }

  // The samples played since the last look, in order.
  Strings takePlayed() {
    Strings played;
    std::string text = takeErrors();
    const std::string mark = "playing ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      size_t end = text.find(", delay: ", at);
      played.push_back(text.substr(at + mark.size(), end - at - mark.size()));
    }
    return played;
  }

  Strings recent() const {
    Strings names;
    const QoRing<QoSymbol>& ring = mBots->recentSamples();
    for (u32 i = 0; i < ring.count(); ++i) {
      names.push_back(ring[i].text());
    }
    return names;
  }

  Strings inserted() const {
    Strings names;
    for (const BotInfo* bot : mBots->insertedBots()) {
      names.push_back(std::string(bot->name().text()) + "/" + bot->serial().text());
    }
    return names;
  }

  // The saved user data: "<name>/<serial>" of every record, then "synced:" and the keys;
  // "<none>" without a file.
  std::string saved() {
    if (!fs::exists("userdata.dl")) {
      return "<none>";
    }
    std::string before = takeErrors();
    VexoUserData data;
    data.setFileName(QoSymbol("userdata.dl"));
    EXPECT_TRUE(data.load());
    std::string text;
    for (u32 i = 0; i < data.recordCount(); ++i) {
      text += std::string(data.recordAt(i)->name().text()) + "/" + data.recordAt(i)->serial().text() + " ";
    }
    text += "synced:";
    for (QoSymbol key : data.syncInfo().bots()) {
      text += std::string(" ") + key.text();
    }
    takeErrors();
    mErr.write(before.data(), static_cast<u32>(before.size()));
    return text;
  }

  static std::string absoluteDataDirectory() { return fs::canonical(".").string(); }

  TempDir mData;
  FakeSystemTree mTree;
  ScopedTestRoot mUseTree{mTree};
  std::string mDrive = mTree.mediaDirectory("sdb1");
  fs::path mOldDirectory;
  FakeAudio mAudio;
  QoCaptureSink mErr{qoErr, QoCaptureSink::kSilence};
  CountingTwister mTwister;
  std::unique_ptr<NetPack> mPacks;
  std::unique_ptr<VexoBotManager> mBots;
};

TEST_F(VexoBotManagerTest, EachKindOfSoundChoicePlaysOrIsReported) {
  start(R"(
    str = { loadSound = "a.wav"; };
    agg = { loadSound = { file = "b.wav"; }; };
    strs = { loadSound = [ "c.wav" ]; };
    aggs = { loadSound = [ { file = "d.wav"; weight = 0; }, { file = "e.wav"; weight = 2; } ]; };
    MixedCase = { LoadSound = "f.wav"; };
    exact = { LoadSound = "a.wav"; loadSound = "g.wav"; };
    nofile = { loadSound = { sound = "a.wav"; }; };
    number = { loadSound = 7; };
    numbers = { loadSound = [ 7 ]; };
    holes = { loadSound = [ null ]; };
    nofiles = { loadSound = [ { weight = 1; } ]; };
  )");
  ASSERT_EQ(takeErrors(), "");
  DlAtom root = mPacks->mergedRoot();
  const struct {
    const char* key;
    std::string errors;  // after the "playSound" line
  } cases[] = {
      {"str", "playing a.wav, delay: 500\n"},
      {"agg", "playing b.wav, delay: 500\n"},
      {"strs", "playing c.wav, delay: 500\n"},
      {"aggs", "playing e.wav, delay: 500\n"},
      {"mixedcase", "playing f.wav, delay: 500\n"},
      {"exact", "playing g.wav, delay: 500\n"},
      {"nofile", "file not found in aggregate: " + dump(dlFind(root, "nofile.loadSound")) + "\n"},
      {"number", "Unknown object object data for number: " + dump(dlFind(root, "number.loadSound")) + "\n"},
      {"numbers", "Data block for sample 0 is wrong: " + dump(dlFind(root, "numbers.loadSound[0]")) + "\n"},
      {"holes", "Data block for sample 0 is wrong: " + dump(DlAtom()) + "\n"},
      {"nofiles", "file not found in aggregate: " + dump(dlFind(root, "nofiles.loadSound[0]")) + "\n"},
  };
  for (const auto& c : cases) {
    play(c.key);
    EXPECT_EQ(takeErrors(), std::string("playSound: ") + c.key + ", soundType: loadSound\n" + c.errors) << c.key;
  }
}

// Once all three samples are recent, a play draws eleven times and the last draw stands.
TEST_F(VexoBotManagerTest, RecentSamplesAreDrawnAgainAtMostTenTimes) {
  start(R"(three = { loadSound = [ "a.wav", "b.wav", "c.wav" ]; };)");
  u32 before = mTwister.numbers();
  play("three");
  EXPECT_EQ(mTwister.numbers() - before, 2u);
  play("three");
  play("three");
  Strings three = recent();
  ASSERT_EQ(std::set<std::string>(three.begin(), three.end()), (std::set<std::string>{"a.wav", "b.wav", "c.wav"}));
  takeErrors();
  for (int i = 0; i < 3; ++i) {
    before = mTwister.numbers();
    play("three");
    EXPECT_EQ(mTwister.numbers() - before, 2u * 11);
    EXPECT_EQ(takePlayed().size(), 1u);
  }
}

TEST_F(VexoBotManagerTest, TheRecentRingKeepsFiveAndAReplayKeepsItsPlace) {
  start("");
  for (const char* sample : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}) {
    mBots->playSample(QoSymbol(sample));
  }
  EXPECT_EQ(recent(), (Strings{"b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}));
  mBots->playSample(QoSymbol("c.wav"));
  EXPECT_EQ(recent(), (Strings{"b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}));
  mBots->playSample(QoSymbol("g.wav"));
  EXPECT_EQ(recent(), (Strings{"c.wav", "d.wav", "e.wav", "f.wav", "g.wav"}));
  EXPECT_EQ(takePlayed(), (Strings{"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav", "c.wav", "g.wav"}));
}

// Only an integer weight counts; a weight that is no integer is 1, a negative one 0.
TEST_F(VexoBotManagerTest, WeightsThatAreZeroFractionalOrNegative) {
  start(R"(
    zero = { loadSound = [ { file = "a.wav"; weight = 0; }, "b.wav" ]; };
    fraction = { loadSound = [ { file = "a.wav"; weight = 3.5; }, "b.wav" ]; };
    text = { loadSound = [ { file = "a.wav"; weight = "3"; }, "b.wav" ]; };
    negative = { loadSound = [ { file = "a.wav"; weight = -100000; }, { file = "b.wav"; weight = 100000; } ]; };
  )");
  // A script under which two equal weights draw another index than {3, 1} do.
  const std::initializer_list<u32> script = {0x10000000u, 0xA0000000u};
  QouScriptedRandom equalSource(script);
  QouScriptedRandom threeSource(script);
  const char* const samples[] = {"a.wav", "b.wav"};
  u32 equal = QouWeightedRandom(weights({1, 1}), &equalSource).next();
  ASSERT_NE(equal, QouWeightedRandom(weights({3, 1}), &threeSource).next());

  QouScriptedRandom source(script);
  mBots->setRandomSourceForTesting(&source);
  const std::pair<const char*, const char*> cases[] = {
      {"zero", "b.wav"}, {"fraction", samples[equal]}, {"text", samples[equal]}, {"negative", "b.wav"}};
  for (const auto& [key, sample] : cases) {
    play(key);
    EXPECT_EQ(takePlayed(), Strings{sample}) << key;
  }
  mBots->setRandomSourceForTesting(nullptr);
}

// Only the "file" of the elements of "loadSound" and "unloadSound" (exact names) are
// tested; a file inside a pack's archive exists as well as one on disk.
TEST_F(VexoBotManagerTest, InitReportsWeightedFilesThatDoNotExist) {
  start(R"(
    bot = {
      loadSound = [ { file = "voices/hi.wav"; }, { file = "a.wav"; weight = 2; }, { file = "voices/missing.wav"; },
                    "voices/gone.wav", { file = "../x.wav"; } ];
      unloadSound = { file = "voices/absent.wav"; };
    };
    other = { unloadSound = [ { file = "also/missing.wav"; } ]; LoadSound = [ { file = "not/checked.wav"; } ]; };
  )");
  EXPECT_EQ(takeErrors(),
            "didn't find voices/missing.wav\n"
            "Refusing sample path outside the data directory: ../x.wav\n"
            "didn't find also/missing.wav\n");
}

TEST_F(VexoBotManagerTest, SamplePathsOutsideTheDataDirectoryAreRefused) {
  const std::pair<const char*, bool> paths[] = {
      {"a.wav", true},      {"voices/hi.wav", true}, {"../x.wav", false}, {"/etc/passwd", false},
      {"~/x.wav", false},   {"voices/../../x.wav", false}, {"voices\\..\\x.wav", false}, {"C:x.wav", false},
      {"voices//a.wav", false}, {"./a.wav", false},  {"", false},
  };
  for (const auto& [path, safe] : paths) {
    EXPECT_EQ(vexoIsSafeSamplePath(path), safe) << path;
  }
  start(R"(evil = { loadSound = "~/x.wav"; };)");
  for (const char* path : {"../x.wav", "/etc/passwd"}) {
    mBots->playSample(QoSymbol(path));
    EXPECT_EQ(takeErrors(), std::string("Refusing sample path outside the data directory: ") + path + "\n");
  }
  play("evil");
  EXPECT_EQ(takeErrors(),
            "playSound: evil, soundType: loadSound\nRefusing sample path outside the data directory: ~/x.wav\n");
  EXPECT_TRUE(recent().empty());
  EXPECT_EQ(mAudio.calls(), (Strings{"Initialize", "GetDefaultOutputDevice", "GetDeviceInfo"}));
}

// The inserted list after each event, and the user data file, which only an insertion
// writes.
TEST_F(VexoBotManagerTest, InsertionsAndRemovalsKeepTheInsertedList) {
  start(R"(
    mybot = { loadSound = "voices/hi.wav"; unloadSound = "voices/bye.wav"; };
    otherbot = { loadSound = "a.wav"; unloadSound = "b.wav"; };
    spare = { unloadSound = "c.wav"; };
  )");
  const struct {
    bool insert;
    const char* key;
    const char* serial;
    std::string errors;
    Strings inserted;
    std::string saved;
  } steps[] = {
      {true, "mybot", "SN1", "playSound: mybot, soundType: loadSound\nplaying voices/hi.wav, delay: 500\n",
       {"mybot/SN1"}, "mybot/SN1 synced:"},
      {true, "mybot", "SN1", "playSound: mybot, soundType: loadSound\nplaying voices/hi.wav, delay: 500\n",
       {"mybot/SN1", "mybot/SN1"}, "mybot/SN1 synced:"},
      // A known serial keeps its record's name.
      {true, "otherbot", "SN1", "playSound: otherbot, soundType: loadSound\nplaying a.wav, delay: 500\n",
       {"mybot/SN1", "mybot/SN1", "mybot/SN1"}, "mybot/SN1 synced:"},
      {true, "otherbot", "SN2", "playSound: otherbot, soundType: loadSound\nplaying a.wav, delay: 500\n",
       {"mybot/SN1", "mybot/SN1", "mybot/SN1", "otherbot/SN2"}, "mybot/SN1 otherbot/SN2 synced:"},
      // From here on nothing is saved: the file is removed before each removal.
      // By serial, the first match.
      {false, "otherbot", "SN1", "playSound: otherbot, soundType: unloadSound\nplaying b.wav, delay: 500\n",
       {"mybot/SN1", "mybot/SN1", "otherbot/SN2"}, "<none>"},
      // By name, the first match.
      {false, "otherbot", "SN9", "playSound: otherbot, soundType: unloadSound\nplaying b.wav, delay: 500\n",
       {"mybot/SN1", "mybot/SN1"}, "<none>"},
      {false, "spare", "SN7",
       "Attempt to remove bot that we have not seen inserted: spare:SN7\n"
       "playSound: spare, soundType: unloadSound\nplaying c.wav, delay: 500\n",
       {"mybot/SN1", "mybot/SN1"}, "<none>"},
      {false, "mybot", "SN1", "playSound: mybot, soundType: unloadSound\nplaying voices/bye.wav, delay: 500\n",
       {"mybot/SN1"}, "<none>"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.insert ? "insert " : "remove ") + step.key + " " + step.serial);
    UsbDeviceInfo info = drive(step.serial);
    if (step.insert) {
      mBots->botInserted(QoSymbol(step.key), &info);
    } else {
      fs::remove("userdata.dl");
      mBots->botRemoved(QoSymbol(step.key), &info);
    }
    EXPECT_EQ(takeErrors(), step.errors);
    EXPECT_EQ(inserted(), step.inserted);
    EXPECT_EQ(saved(), step.saved);
  }
}

// A missing greeting is first looked for in the drive's own packs, before any sync: the
// network is up and the key was never synced, yet nothing is asked of the server.
TEST_F(VexoBotManagerTest, TheDrivesPackIsCopiedWhenTheGreetingIsMissing) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  server.route("/manifest.txt", LoopbackReply::ok("bots = { drivebot = [ \"p.frk\" ]; };\nfiles = [ ];\n"));
  setConnected(true);
  std::string pack = packBytes({{"p.dl", "drivebot = { loadSound = \"p/hello.wav\"; };"}, {"hello.wav", wav()}});
  writeFile(mDrive + "/p.frk", pack);
  writeFile(mDrive + "/P.FRK", pack);
  writeFile(mDrive + "/d\\q.frk", pack);
  start("");
  mBots->userData().serverText() << serverList(server).c_str();

  UsbDeviceInfo info = drive("SN5");
  mBots->botInserted(QoSymbol("drivebot"), &info);
  EXPECT_EQ(takeErrors(),
            "playSound: drivebot, soundType: loadSound\n"
            "Refusing pack name on zindle: d\\q.frk\n"
            "Installing NetPack: p.frk\n"
            "Installed NetPack: p.frk to " + absoluteDataDirectory() + "\n"
            "playing p/hello.wav, delay: 500\n");
  EXPECT_EQ(server.requests(), Strings{});
  EXPECT_EQ(readWholeFile("p.frk"), pack);
  Strings files;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    std::string name = entry.path().filename().string();
    if (name.find(".wav") == std::string::npos) {
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Strings{"p.frk", "userdata.dl", "voices.frk"}));
  EXPECT_EQ(saved(), "drivebot/SN5 synced:");

  // A removal never copies.
  fs::remove("p.frk");
  mBots->botRemoved(QoSymbol("drivebot"), &info);
  EXPECT_EQ(takeErrors().find("Installing"), std::string::npos);
  EXPECT_FALSE(fs::exists("p.frk"));
}

// A failed copy leaves the installed pack whole and no side file behind.
TEST_F(VexoBotManagerTest, AFailedCopyLeavesTheInstalledPack) {
  start("");
  writeFile(mDrive + "/p.frk", packBytes({{"p.dl", "drivebot = { loadSound = \"p/hi.wav\"; };"}}));
  const struct {
    QofOsCall call;
    int error;
    const char* pathEnd;
    std::string failedOn;  // below the data directory
    const char* text;
  } faults[] = {
      {QOF_OS_COPY, ENOSPC, "/p.frk.tmp", "/p.frk.tmp", "No space left on device"},
      {QOF_OS_WRITE, ENOSPC, nullptr, "/p.frk.tmp", "No space left on device"},
      {QOF_OS_MOVE, EXDEV, "/p.frk.old", "/p.frk.old", "Invalid cross-device link"},
      {QOF_OS_MOVE, EXDEV, "/p.frk", "/p.frk", "Invalid cross-device link"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.pathEnd != nullptr ? fault.pathEnd : "every write");
    writeFile("p.frk", "the installed pack");
    qofSetOsFault(fault.call, fault.error, 1, fault.pathEnd);
    EXPECT_FALSE(mBots->installPacksFromDrive(QoSymbol(mDrive.c_str())));
    qofClearOsFaults();
    EXPECT_EQ(takeErrors(), "Installing NetPack: p.frk\nCopying of .frk file on zindle failed on \"" +
                                absoluteDataDirectory() + fault.failedOn + "\"; " + fault.text + "\n");
    EXPECT_EQ(readWholeFile("p.frk"), "the installed pack");
    EXPECT_FALSE(fs::exists("p.frk.tmp"));
    EXPECT_FALSE(fs::exists("p.frk.old"));
  }
}

// A stick's pack is outside input: a link (to /dev/zero, which would copy without end), a
// FIFO (which would block the open for ever), a file past the archive bound, a truncated
// or damaged pack are each refused with one line, leave no side file and keep the
// installed pack; the good pack beside them is still installed.
TEST_F(VexoBotManagerTest, HostilePacksOnTheDriveAreRefusedAndTheInstalledPackStays) {
  start("");
  std::string good = packBytes({{"g.dl", "drivebot = { loadSound = \"g/hi.wav\"; };"}, {"hi.wav", wav()}});
  std::string damaged = good;
  damaged.back() = static_cast<char>(damaged.back() ^ 0x5A);
  const std::string failed = "Copying of .frk file on zindle failed on \"" + mDrive + "/p.frk\"; ";
  const struct {
    const char* what;
    void (*make)(const std::string& file, const std::string& good, const std::string& damaged);
    std::string lastLine;
  } cases[] = {
      {"a link to /dev/zero", [](const std::string& file, const std::string&,
                                 const std::string&) { fs::create_symlink("/dev/zero", file); },
       failed + "Not a file\n"},
      {"a link to a good pack",
       [](const std::string& file, const std::string& good, const std::string&) {
         writeFile(file + ".real", good);
         fs::create_symlink(file + ".real", file);
       },
       failed + "Not a file\n"},
      {"a FIFO", [](const std::string& file, const std::string&,
                    const std::string&) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); },
       failed + "Not a file\n"},
      {"a sparse file one byte past the bound",
       [](const std::string& file, const std::string&, const std::string&) {
         writeFile(file, "");
         fs::resize_file(file, VexoBotManager::kMaxDrivePackBytes + 1);
       },
       failed + "File too large\n"},
      {"a truncated pack",
       [](const std::string& file, const std::string& good, const std::string&) {
         writeFile(file, good.substr(0, good.size() / 2));
       },
       failed + "not a valid pack\n"},
      {"a pack whose bytes do not match its CRC",
       [](const std::string& file, const std::string&, const std::string& damaged) { writeFile(file, damaged); },
       failed + "not a valid pack: its CRC does not match\n"},
  };
  writeFile(mDrive + "/g.frk", good);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(mDrive + "/p.frk");
    c.make(mDrive + "/p.frk", good, damaged);
    writeFile("p.frk", "the installed pack");
    fs::remove("g.frk");
    EXPECT_TRUE(mBots->installPacksFromDrive(QoSymbol(mDrive.c_str())));
    std::string err = takeErrors();
    size_t refused = err.find("Installing NetPack: p.frk\n");
    ASSERT_NE(refused, std::string::npos) << err;
    size_t next = err.find("Installing NetPack: ", refused + 1);
    EXPECT_TRUE(endsWith(err.substr(refused, next == std::string::npos ? next : next - refused), c.lastLine)) << err;
    EXPECT_NE(err.find("Installed NetPack: g.frk to "), std::string::npos) << err;
    EXPECT_EQ(readWholeFile("p.frk"), "the installed pack");
    EXPECT_EQ(readWholeFile("g.frk"), good);
    EXPECT_FALSE(fs::exists("p.frk.tmp"));
    EXPECT_FALSE(fs::exists("p.frk.old"));
    fs::remove(mDrive + "/p.frk.real");
  }
}

// Without a pack on the drive the sync runs for the key; when it fails, nothing is
// recorded, and when it brings the pack, the key is recorded and saved.
TEST_F(VexoBotManagerTest, TheSyncRunsWhenTheDriveHasNoPack) {
  LoopbackHttpServer server;
  ASSERT_TRUE(server.started());
  server.route("/manifest.txt",
               LoopbackReply::ok("bots = { netbot = [ \"net.frk\" ]; };\n"
                                 "files = [ { file = \"net.frk\"; type = \"soundpack\"; contentVersion = 1; } ];\n" +
                                 serverList(server) + "\n"));
  server.route("/net.frk", LoopbackReply::ok(packBytes(
                               {{"net.dl", "netbot = { loadSound = \"net/hi.wav\"; };"}, {"hi.wav", wav()}})));
  start("");
  mBots->userData().serverText() << serverList(server).c_str();

  UsbDeviceInfo lost = drive("SN6");
  mBots->botInserted(QoSymbol("lostbot"), &lost);
  EXPECT_EQ(takeErrors(),
            "playSound: lostbot, soundType: loadSound\n"
            "doing sync because of bot lostbot\n"
            "No active internet connection\n"
            "loadSound not found for \"lostbot\".\n");
  EXPECT_EQ(saved(), "lostbot/SN6 synced:");
  EXPECT_EQ(server.requests(), Strings{});

  setConnected(true);
  UsbDeviceInfo net = drive("SN7");
  mBots->botInserted(QoSymbol("netbot"), &net);
  std::string errors = takeErrors();
  EXPECT_EQ(errors.rfind("playSound: netbot, soundType: loadSound\ndoing sync because of bot netbot\n", 0), 0u)
      << errors;
  EXPECT_TRUE(endsWith(errors, "playing net/hi.wav, delay: 500\n")) << errors;
  EXPECT_EQ(server.requests(), (Strings{"GET /manifest.txt", "GET /net.frk"}));
  EXPECT_EQ(saved(), "lostbot/SN6 netbot/SN7 synced: netbot");
}

// The packs are merged again before the second lookup even when no sync is due.
TEST_F(VexoBotManagerTest, AMissingSoundMergesThePacksAgainWithoutASync) {
  start("");
  mBots->userData().syncInfo().markSynced(QoSymbol("later"));
  writeFile("later.frk", packBytes({{"later.dl", R"(later = { loadSound = "a.wav"; };)"}}));
  play("later");
  EXPECT_EQ(takeErrors(), "playSound: later, soundType: loadSound\nplaying a.wav, delay: 500\n");
}

// The packs are merged again inside playSound's own root scope: the caller's roots are
// as they were afterwards.
TEST_F(VexoBotManagerTest, AReloadInPlaySoundLeavesTheRootStackAsItWas) {
  start("");
  mBots->userData().syncInfo().markSynced(QoSymbol("nobody"));
  DlAtom* before = dlCurrentRoot;
  u32 depth = dlRootStack.count();
  play("nobody");
  EXPECT_EQ(takeErrors(), "playSound: nobody, soundType: loadSound\nloadSound not found for \"nobody\".\n");
  EXPECT_EQ(dlCurrentRoot, before);
  EXPECT_EQ(dlRootStack.count(), depth);
}

// Array atom ids come back after a reload; a chooser built for an array of five must not
// draw for the array of two that takes its id. A tree is freed depth first and its ids
// are handed out again last freed first, so members after the old array move its id to
// the place where the new parse asks for an array: the loop finds how many.
TEST_F(VexoBotManagerTest, ChoosersDoNotOutliveAReload) {
  const std::string five =
      R"(arr = { loadSound = [ "a.wav", "b.wav", "c.wav", "d.wav", { file = "e.wav"; weight = 100; } ]; };)";
  start("");
  std::string pad;
  bool reused = false;
  for (int i = 0; i < 10 && !reused; ++i, pad += "0, ") {
    writeFile("voices.frk", packBytes({{"voices.dl", five + "pad = [ " + pad + "];"}}));
    ASSERT_TRUE(mPacks->reload());
    u32 oldId = dlFind(mPacks->mergedRoot(), "arr.loadSound").id();
    play("arr");
    writeFile("voices.frk", packBytes({{"voices.dl", R"(arr = { loadSound = [ "a.wav", "b.wav" ]; };)"}}));
    ASSERT_TRUE(mPacks->reload());
    reused = dlFind(mPacks->mergedRoot(), "arr.loadSound").id() == oldId;
  }
  ASSERT_TRUE(reused);
  takeErrors();
  for (int i = 0; i < 20; ++i) {
    play("arr");
    std::string errors = takeErrors();
    EXPECT_NE(errors.find("playing a.wav") == std::string::npos, errors.find("playing b.wav") == std::string::npos)
        << errors;
  }
}

}  // namespace
