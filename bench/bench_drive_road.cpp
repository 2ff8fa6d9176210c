// The program end to end, timed from outside: the real binary in a world of its own (a
// fake system tree below QUILLET_TEST_ROOT, a fresh data directory, ALSA writing the
// sound into a capture file through a "file" plugin over "null"), a fresh one for every
// iteration and stopped with SIGTERM after it.
//
// InsertionToSound/<delay>: a Zindle is plugged in (its line is written into the mount
// table) and the clock stops at the first non-silent frame in the capture file. Between
// the two lie the mount-table watch waking the loop, the rescan and the drive's
// recognition, the user data's save, the sound's lookup in the merged packs, the
// sample's read from its pack, and the stream's open and start. The argument is the
// pack's "sound_delay" in milliseconds. ALSA's null device takes frames as fast as they
// come, so the delay's silence is not paced: it is written in a fraction of a
// millisecond, and the raw time, the iteration time here, is the program's own part
// whatever the delay. "less_delay_ms" is the raw time minus the configured delay, the
// program's own part as a paced sound card would show it after the delay's real-time
// silence; over the null device it goes negative as soon as the delay exceeds the raw
// time, so on this sink it only shows that the silence costs nothing.
//
// StartUp/<packs>: from spawning the program over a data directory of that many packs to
// its message loop running: the packs merged, the user data read, the sound player
// started, the hidden window made, the drives scanned and the drive notification
// registered. The program prints nothing when its loop starts, so a probe stick that is
// no Zindle is mounted right after the spawn, and the clock stops at its "Vendor ID"
// line. The start-up rescans at the window's creation and at the registration; a probe
// seen by the first is reported by the drive scan just before the registration, one
// seen later by the loop itself, so the time ends at the loop's start or a registration
// (one open of the mount table and a rescan) short of it.
//
// Every iteration starts and stops a program (some 50 ms in all), so the iterations are
// fixed: 10 per repetition, 5 repetitions, about 20 seconds for the whole program. After
// the table, the fastest repetition of each case is printed in milliseconds, and for
// 1, 10, 100 and 1000 packs the start-up's time and its cost per added pack, of the
// fastest and the median repetition. The CPU column is this process's own
// (building packs, plugging sticks, waiting), not the program's.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_fastest_runs.h"
#include "e2e/quillet_runner.h"
#include "support/drive_road_fixtures.h"
#include "support/fake_system_tree.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kWaitLimit = std::chrono::seconds(30);
constexpr int kIterations = 10;
constexpr int kRepetitions = 5;
constexpr u32 kSampleRate = 44100;

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void putLe(std::string& out, u32 value, u32 bytes) {
  for (u32 i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// A 16-bit stereo WAV of frames frames, none of them silent, so that the first
// non-silent frame in the capture is the sound's first.
std::string wavFile(u32 frames) {
  std::string data;
  for (u32 i = 0; i < 2 * frames; ++i) {
    putLe(data, static_cast<u16>(1000 + i % 2000), 2);
  }
  std::string wav = "RIFF";
  putLe(wav, static_cast<u32>(36 + data.size()), 4);
  wav += "WAVEfmt ";
  putLe(wav, 16, 4);
  putLe(wav, 1, 2);
  putLe(wav, 2, 2);
  putLe(wav, kSampleRate, 4);
  putLe(wav, kSampleRate * 4, 4);
  putLe(wav, 4, 2);
  putLe(wav, 16, 2);
  wav += "data";
  putLe(wav, static_cast<u32>(data.size()), 4);
  return wav + data;
}

// "userdata.dl" with mybot among the synced keys and the last sync just now: no sync is
// due, so nothing goes to the network.
std::string userData() {
  return "syncInfo = { lastSyncTime = \"" + userDataDate() + "\"; bots = [\"mybot\"]; };\n";
}

// The binary, copied once under a name of this process's own.
QuilletRunner& runner() {
  static QuilletRunner copy;
  return copy;
}

// Wakes on every change in one directory, where the program's standard error and the
// capture file are written.
class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& directory) : mDescriptor(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(mDescriptor, directory.c_str(), IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE);
  }
  ~DirectoryWatch() { close(mDescriptor); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Waits for a change or at most milliseconds, and takes the events.
  void wait(int milliseconds) {
    pollfd source{mDescriptor, POLLIN, 0};
    poll(&source, 1, milliseconds);
    char events[4096];
    while (read(mDescriptor, events, sizeof events) > 0) {
    }
  }

 private:
  int mDescriptor;
};

// One run of the program; see the session of the end-to-end tests, of which this is the
// part that times well (every wait wakes on the file's change, not on a clock).
class RoadSession {
 public:
  RoadSession()
      : mData(mFiles.file("data")),
        mCapture(mFiles.file("capture.raw")),
        mErrFile(mFiles.file("stderr")),
        mWatch(mFiles.path()) {
    fs::create_directories(mData);
    mTree.addAtaDisk({});
    mTree.addPartition("sda", 1);
    mTree.mount("sda1", "/");
    mAlsaConfig = mFiles.file("asound.conf");
    writeBytes(mAlsaConfig, alsaCaptureConfig(mCapture));
  }
  ~RoadSession() { stop(); }
  RoadSession(const RoadSession&) = delete;
  RoadSession& operator=(const RoadSession&) = delete;

  const std::string& dataDirectory() const { return mData; }

  void start() {
    ChildOptions options;
    options.environment = {"QUILLET_TEST_ROOT=" + mTree.root(), "ALSA_CONFIG_PATH=" + mAlsaConfig,
                           "HOME=" + mFiles.path()};
    options.errFile = mErrFile;
    mProgram = std::make_unique<ChildProcess>(std::vector<std::string>{runner().path(), "-d", mData}, options);
  }

  // A USB stick with one partition labelled label, in sysfs but not yet mounted; mount
  // plugs it in. vendor "VEXO    " makes it a Zindle.
  void prepareStick(const std::string& disk, const std::string& label, const std::string& vendor) {
    mTree.addLabelledStick(disk, label, vendor);
  }
  void mount(const std::string& disk) { mTree.mount(disk + "1"); }

  // A probe stick that is no Zindle: its report says the loop has run (see the top).
  void prepareProbe() { prepareStick("sdy", "PROBE", "ACME    "); }
  void mountProbe() { mount("sdy"); }
  bool waitForProbe() {
    return waitUntil([this] { return readWholeFile(mErrFile).find("Vendor ID:      acme\n") != std::string::npos; });
  }

  // Waits for the first frame in the capture file that is not silence.
  bool waitForSound() {
    return waitUntil([this] { return captureSounded(); });
  }

  // Ends the program with SIGTERM (SIGKILL when it does not end in time).
  void stop() {
    if (!mProgram || !mProgram->started() || !mProgram->running()) {
      return;
    }
    kill(mProgram->pid(), SIGTERM);
    for (auto end = Clock::now() + kWaitLimit; mProgram->running() && Clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (mProgram->running()) {
      mProgram->kill();
    }
    mProgram->wait();
  }

  std::string err() const { return readWholeFile(mErrFile); }

 private:
  // Checks found at every change of the directory until it holds; false when the
  // program ends or the wait runs out first.
  template <typename Found>
  bool waitUntil(Found found) {
    for (auto end = Clock::now() + kWaitLimit; !found();) {
      if (!mProgram || !mProgram->started() || !mProgram->running() || Clock::now() > end) {
        return found();
      }
      mWatch.wait(5);
    }
    return true;
  }

  // Scans what the capture gained since the last look; a capture that shrank was opened
  // anew and is scanned from its start.
  bool captureSounded() {
    std::ifstream in(mCapture, std::ios::binary | std::ios::ate);
    if (!in) {
      return false;
    }
    size_t size = static_cast<size_t>(in.tellg());
    mScanned = size < mScanned ? 0 : mScanned;
    std::string bytes(size - mScanned, '\0');
    in.seekg(static_cast<std::streamoff>(mScanned));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    size_t whole = bytes.size() / sizeof(float) * sizeof(float);
    for (size_t at = 0; at < whole; at += sizeof(float)) {
      float sample;
      std::memcpy(&sample, bytes.data() + at, sizeof sample);
      if (sample != 0.0f) {
        return true;
      }
    }
    mScanned += whole;
    return false;
  }

  TempDir mFiles;
  FakeSystemTree mTree;
  std::string mData;
  std::string mCapture;
  std::string mErrFile;
  std::string mAlsaConfig;
  DirectoryWatch mWatch;
  std::unique_ptr<ChildProcess> mProgram;
  size_t mScanned = 0;
};

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void skip(benchmark::State& state, const char* what, const RoadSession& session) {
  std::fprintf(stderr, "%s; the program wrote:\n%s\n", what, session.err().c_str());
  state.SkipWithError(what);
}

void BM_InsertionToSound(benchmark::State& state) {
  u32 delay = static_cast<u32>(state.range(0));
  TempDir made;
  std::string pack = made.file("a.frk");
  savePackArchive(pack, {{"a.dl", "sound_delay = " + std::to_string(delay) + ";\nmybot = { loadSound = \"a/hi.wav\"; };\n"},
                  {"hi.wav", wavFile(kSampleRate / 10)}});
  double lessDelay = 0;
  for (auto _ : state) {
    RoadSession session;
    fs::copy_file(pack, session.dataDirectory() + "/a.frk");
    writeBytes(session.dataDirectory() + "/userdata.dl", userData());
    session.prepareProbe();
    session.start();
    session.mountProbe();
    if (!session.waitForProbe()) {
      skip(state, "the program did not reach its message loop", session);
      break;
    }
    session.prepareStick("sdb", "MyBot", "VEXO    ");
    Clock::time_point plugged = Clock::now();
    session.mount("sdb");
    if (!session.waitForSound()) {
      skip(state, "no sound came after the Zindle was plugged in", session);
      break;
    }
    double raw = secondsSince(plugged);
    state.SetIterationTime(raw);
    lessDelay += raw - delay / 1000.0;
    session.stop();
  }
  state.counters["less_delay_ms"] = benchmark::Counter(lessDelay * 1000, benchmark::Counter::kAvgIterations);
}

// count packs of the shape the start-up merges: one ".dl" member giving four drive keys
// a weighted greeting of five sounds each, and those twenty sounds; made once.
const std::string& packDirectory(int count) {
  static std::map<int, std::unique_ptr<TempDir>> made;
  std::unique_ptr<TempDir>& directory = made[count];
  if (!directory) {
    directory = std::make_unique<TempDir>();
    std::string sound = wavFile(256);
    for (int p = 0; p < count; ++p) {
      std::string name = "pack" + std::to_string(p);
      std::map<std::string, std::string> members;
      std::string text = "sound_delay = 250;\n";
      for (int k = 0; k < 4; ++k) {
        std::string key = name + "_bot" + std::to_string(k);
        text += key + " = { loadSound = [";
        for (int s = 0; s < 5; ++s) {
          std::string file = key + "_hi" + std::to_string(s) + ".wav";
          members[file] = sound;
          text += (s == 0 ? " " : ", ") + std::string("{ file = \"") + name + "/" + file + "\"; weight = " +
                  std::to_string(s + 1) + "; }";
        }
        text += " ]; };\n";
      }
      members[name + ".dl"] = text;
      savePackArchive(directory->file(name + ".frk"), members);
    }
  }
  return directory->path();
}

void BM_StartUp(benchmark::State& state) {
  const std::string& packs = packDirectory(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    RoadSession session;
    fs::copy(packs, session.dataDirectory());
    writeBytes(session.dataDirectory() + "/userdata.dl", userData());
    session.prepareProbe();
    Clock::time_point spawned = Clock::now();
    session.start();
    session.mountProbe();
    if (!session.waitForProbe()) {
      skip(state, "the program did not reach its message loop", session);
      break;
    }
    state.SetIterationTime(secondsSince(spawned));
    session.stop();
  }
}

BENCHMARK(BM_InsertionToSound)
    ->Arg(0)
    ->Arg(100)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);

constexpr int kStartUpPacks[] = {1, 10, 100, 1000};

std::string startUpName(int packs) {
  return "BM_StartUp/" + std::to_string(packs) + "/iterations:" + std::to_string(kIterations) +
         "/repeats:" + std::to_string(kRepetitions) + "/manual_time";
}

// Per start-up size: the time of the fastest and the median repetition, and the cost
// of each added pack, both beyond the first pack and since the size in the row above
// (the time difference over the packs added). Flat per-pack figures mean a start-up
// linear in the packs; the 10-pack row adds too little time to stand out of the
// program's own jitter.
double msPerAddedPack(double fromSeconds, double toSeconds, int added) {
  return (toSeconds - fromSeconds) * 1000 / added;
}

void printStartUpPerPack(const FastestRunReporter& reporter) {
  double oneFastest = reporter.seconds(startUpName(1));
  double oneMedian = reporter.medianSeconds(startUpName(1));
  if (oneFastest <= 0) {
    return;
  }
  std::printf(
      "\nStart-up, milliseconds     fastest    median | per pack beyond 1: fastest    median"
      " | since the row above: fastest    median\n");
  int previous = 1;
  double previousFastest = oneFastest;
  double previousMedian = oneMedian;
  for (int packs : kStartUpPacks) {
    double fastest = reporter.seconds(startUpName(packs));
    double median = reporter.medianSeconds(startUpName(packs));
    if (fastest <= 0) {
      continue;
    }
    std::printf("  %4d packs              %9.2f %9.2f", packs, fastest * 1000, median * 1000);
    if (packs > 1) {
      std::printf(" |                    %9.3f %9.3f |                      %9.3f %9.3f",
                  msPerAddedPack(oneFastest, fastest, packs - 1),
                  msPerAddedPack(oneMedian, median, packs - 1),
                  msPerAddedPack(previousFastest, fastest, packs - previous),
                  msPerAddedPack(previousMedian, median, packs - previous));
      previous = packs;
      previousFastest = fastest;
      previousMedian = median;
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  FastestRunReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nFastest repetition, milliseconds per iteration:\n");
  for (const std::string& name : reporter.names()) {
    std::printf("  %-60s %8.2f\n", name.c_str(), reporter.seconds(name) * 1000);
  }
  printStartUpPerPack(reporter);
  return 0;
}
