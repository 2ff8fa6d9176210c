// QuilletSession: the program running for real in a world of its own. A fake system tree
// below QUILLET_TEST_ROOT holds the drives (the root file system on C:, sticks that are
// mounted and unmounted by rewriting the mount table), a fresh data directory holds the
// packs and "userdata.dl", a loopback server stands in for the download server, and ALSA
// writes the sound into a capture file instead of a sound card.
//
//   QuilletSession session;
//   session.addPack("a.frk", {{"a.dl", "mybot = { loadSound = \"a/hi.wav\"; };"}, {"hi.wav", wav}});
//   session.start();
//   session.plugZindle("sdb", "MyBot");
//   EXPECT_TRUE(session.waitForErr("playing a/hi.wav, delay: 500\n"));
//   EXPECT_EQ(session.stop(), 0);
//
// Every wait of a session ends by one deadline, well inside the test's own time limit,
// so a program that never answers fails the test with its messages instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/sound_fixtures.h"
#include "e2e/quillet_runner.h"
#include "support/drive_road_fixtures.h"
#include "support/fake_system_tree.h"
#include "support/loopback_http_server.h"

// The interleaved float frames a 16-bit stereo WAV of samples plays as.
inline std::vector<float> playedFloats(const std::vector<i16>& samples) {
  std::vector<float> floats;
  for (i16 sample : samples) {
    floats.push_back(static_cast<float>(sample) / 32768.0f);
  }
  return floats;
}

class QuilletSession {
 public:
  // What all the waits of one session may take together.
  static constexpr std::chrono::seconds kWaitBudget{60};

  // budget: what all its waits may take together, for a test whose program must answer
  // sooner than the default allows.
  explicit QuilletSession(std::chrono::seconds budget = kWaitBudget)
      : mData(mFiles.path() + "/data"),
        mCapture(mFiles.file("capture.raw")),
        mDeadline(std::chrono::steady_clock::now() + budget) {
    std::filesystem::create_directories(mData);
    mTree.addAtaDisk({});
    mTree.addPartition("sda", 1);
    mTree.mount("sda1", "/");
    mAlsaConfig = mFiles.file("asound.conf");
    writeFile(mAlsaConfig, alsaCaptureConfig(mCapture));
    setConnected(true);
  }
  ~QuilletSession() {
    if (mProgram && mProgram->running()) {
      mProgram->kill();
    }
  }

  FakeSystemTree& tree() { return mTree; }
  LoopbackHttpServer& server() { return mServer; }
  QuilletRunner& runner() { return mRunner; }
  const std::string& dataDirectory() const { return mData; }
  std::string dataFile(const std::string& name) const { return mData + "/" + name; }

  // The default route that makes the program think it is online, or none.
  void setConnected(bool connected) {
    std::string table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    if (connected) {
      table += "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    }
    std::filesystem::create_directories(mTree.root() + "/proc/net");
    writeFile(mTree.root() + "/proc/net/route", table);
  }

  void addPack(const std::string& name, const std::map<std::string, std::string>& members, u32 version = 1) {
    std::string bytes = packArchiveBytes(members, version);
    EXPECT_FALSE(bytes.empty()) << name;
    writeFile(dataFile(name), bytes);
  }

  // "userdata.dl" with the loopback server as the server list and a sync that is not
  // due (for the keys in syncedBots) unless lastSync lies more than ten days back.
  void writeUserData(const std::string& syncedBots = "", i64 lastSync = 0, const std::string& extra = "") {
    std::string text = extra + "syncInfo = { lastSyncTime = \"" + userDataDate(lastSync) + "\"; bots = [" +
                       syncedBots + "]; };\n" + serverList() + "\n";
    writeFile(dataFile("userdata.dl"), text);
  }
  std::string serverList() const {
    return "server = [ { data_url = \"" + mServer.url("") +
           "\"; manifest_file = \"manifest.txt\"; update_frequency = 30; } ];";
  }

  // A USB stick of the maker's vendor (a Zindle unless vendor says otherwise) with one
  // partition labelled label; its files are written into its mount directory before it
  // is mounted. Returns the mount directory.
  std::string plugStick(const std::string& disk, const std::string& label, const std::string& vendor = "VEXO    ",
                        const std::map<std::string, std::string>& files = {}) {
    std::string partition = mTree.addLabelledStick(disk, label, vendor);
    std::string directory = mTree.mediaDirectory(partition);
    for (const auto& [name, bytes] : files) {
      writeFile(directory + "/" + name, bytes);
    }
    mTree.mount(partition, directory);
    return directory;
  }

  // Adds NAME=value to the program's environment.
  void addEnvironment(const std::string& variable) { mEnvironment.push_back(variable); }

  // Starts the program on another data directory than its own fresh one.
  void useDataDirectory(const std::string& directory) { mData = directory; }

  void start(const std::vector<std::string>& extraWords = {}) {
    std::vector<std::string> words = {mRunner.path(), "-d", mData};
    words.insert(words.end(), extraWords.begin(), extraWords.end());
    ChildOptions options;
    options.environment = {"QUILLET_TEST_ROOT=" + mTree.root(), "ALSA_CONFIG_PATH=" + mAlsaConfig,
                           "HOME=" + mFiles.path()};
    options.environment.insert(options.environment.end(), mEnvironment.begin(), mEnvironment.end());
    options.outFile = mFiles.file("stdout");
    options.errFile = mErrFile;
    mProgram = std::make_unique<ChildProcess>(words, options);
    ASSERT_TRUE(mProgram->started());
  }

  // Waits until a stick that is no Zindle has been seen and gone again: the message
  // loop is then running, with the close signals caught.
  void waitUntilRunning() {
    static const std::string probe = "sdy";
    plugStick(probe, "PROBE", "ACME    ");
    ASSERT_TRUE(waitForErr("Vendor ID:      acme\n")) << err();
    mTree.unmount(probe + "1");
  }

  std::string err() const { return readWholeFile(mErrFile); }

  // Waits until the program's standard error holds text (from offset on), or it ends.
  bool waitForErr(const std::string& text, size_t from = 0) {
    while (inTime()) {
      std::string now = err();
      if (now.size() > from && now.find(text, from) != std::string::npos) {
        return true;
      }
      if (!mProgram || !mProgram->running()) {
        return err().find(text, from) != std::string::npos;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until done() holds, or the program ends; false when it never held.
  bool waitUntil(const std::function<bool()>& done) {
    while (inTime()) {
      if (done()) {
        return true;
      }
      if (!mProgram || !mProgram->running()) {
        return done();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Sends SIGTERM and returns the exit status as a shell shows it.
  int stop() {
    kill(mProgram->pid(), SIGTERM);
    return waitForEnd();
  }
  int waitForEnd() {
    while (inTime() && mProgram->running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (mProgram->running()) {
      mProgram->kill();
    }
    return shellStatus(mProgram->wait());
  }

  // The capture file's floats once it has held a non-zero sample and stopped growing;
  // empty when no sound came.
  std::vector<float> capturedSound() {
    std::vector<float> floats;
    size_t lastSize = 0;
    int stable = 0;
    while (inTime() && stable < 30) {
      std::string bytes = readWholeFile(mCapture);
      floats.assign(bytes.size() / sizeof(float), 0.0f);
      if (!floats.empty()) {
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
      }
      bool sounded = firstSound(floats) < floats.size();
      stable = sounded && bytes.size() == lastSize ? stable + 1 : 0;
      lastSize = bytes.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stable >= 30 ? floats : std::vector<float>{};
  }
  void clearCapture() { std::filesystem::remove(mCapture); }

  static size_t firstSound(const std::vector<float>& floats) {
    for (size_t i = 0; i < floats.size(); ++i) {
      if (floats[i] != 0.0f) {
        return i;
      }
    }
    return floats.size();
  }

 private:
  bool inTime() const { return std::chrono::steady_clock::now() < mDeadline; }

  TempDir mFiles;
  FakeSystemTree mTree;
  LoopbackHttpServer mServer;
  QuilletRunner mRunner;
  std::string mData;
  std::string mCapture;
  std::string mAlsaConfig;
  std::string mErrFile = mFiles.file("stderr");
  std::vector<std::string> mEnvironment;
  std::unique_ptr<ChildProcess> mProgram;
  std::chrono::steady_clock::time_point mDeadline;
};
