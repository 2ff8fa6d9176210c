// The sound player's two hot paths.
//
// BM_MixWavVoices: one call of the mixing callback for a 256-frame buffer with 1, 4, 16
// and 64 WAV voices playing. The time per iteration is the cost of one buffer, which
// lasts 5.8 ms at 44100 Hz; "budget %" says how much of that the mix takes.
//
// BM_DecodeMp3: one MP3 voice decoding 60 s of a 128 kbit/s stereo file while a consumer
// drains its ring as fast as it can, so the decoder never waits; "x real time" is seconds
// of audio decoded per second of wall time. Needs the lame encoder to make the file.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/sound_audio.h"
#include "app/sound_player.h"
#include "libs/runtime/qo_sink_stream.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBufferSeconds = 256.0 / 44100.0;

// A device that accepts every call and never runs the callback by itself.
int gStream = 0;
const SoundAudio kSilentDevice = {
    [] { return PaError{paNoError}; },
    [] { return PaError{paNoError}; },
    [] { return PaDeviceIndex{0}; },
    [](PaDeviceIndex) {
      static PaDeviceInfo info{};
      return static_cast<const PaDeviceInfo*>(&info);
    },
    [](PaStream** stream, const PaStreamParameters*, const PaStreamParameters*, double, unsigned long,
       PaStreamFlags, PaStreamCallback*, void*) {
      *stream = &gStream;
      return PaError{paNoError};
    },
    [](PaStream*) { return PaError{paNoError}; },
    [](PaStream*) { return PaError{paNoError}; },
    [](PaStream*) { return PaError{paNoError}; },
    Pa_GetErrorText,
};

void putLe(std::string& out, u32 value, u32 bytes) {
  for (u32 i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

// A 16-bit stereo WAV of seconds of a 440 Hz tone at half scale.
std::string toneWav(u32 seconds) {
  std::string data;
  for (u32 frame = 0; frame < seconds * 44100; ++frame) {
    i16 value = static_cast<i16>(16000.0 * std::sin(2.0 * M_PI * 440.0 * frame / 44100.0));
    putLe(data, static_cast<u16>(value), 2);
    putLe(data, static_cast<u16>(value), 2);
  }
  std::string file = "RIFF";
  putLe(file, static_cast<u32>(36 + data.size()), 4);
  file += "WAVEfmt ";
  putLe(file, 16, 4);
  putLe(file, 1, 2);
  putLe(file, 2, 2);
  putLe(file, 44100, 4);
  putLe(file, 44100 * 4, 4);
  putLe(file, 4, 2);
  putLe(file, 16, 2);
  file += "data";
  putLe(file, static_cast<u32>(data.size()), 4);
  return file + data;
}

std::string benchDirectory() {
  static std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-bench-XXXXXX").string();
    return std::string(mkdtemp(pattern.data()) != nullptr ? pattern : "");
  }();
  return path;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The MP3 that lame makes of a WAV; empty when lame is missing or fails.
std::string lameMp3(const std::string& wav) {
  std::string in = benchDirectory() + "/tone.wav";
  std::string out = benchDirectory() + "/tone.mp3";
  writeFile(in, wav);
  const char* argv[] = {"lame", "--quiet", "-b", "128", in.c_str(), out.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "lame", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return "";
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "";
  }
  std::ifstream file(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void BM_MixWavVoices(benchmark::State& state) {
  u32 voices = static_cast<u32>(state.range(0));
  writeFile(benchDirectory() + "/tone.wav", toneWav(60));
  SoundAudio saved = soundAudio;
  soundAudio = kSilentDevice;
  // play's "playing ..." lines stay off the terminal.
  qoErr.removeSink(qoStderrSink);
  {
    SoundPlayer player;
    player.init(QoSymbol(benchDirectory().c_str()));
    std::vector<float> buffer(2 * SoundPlayer::kFramesPerBuffer);
    Clock::duration paused{};
    Clock::time_point start = Clock::now();
    for (auto _ : state) {
      if (player.voiceCount() < voices) {
        state.PauseTiming();
        Clock::time_point pauseStart = Clock::now();
        while (player.voiceCount() < voices) {
          player.play(QoSymbol("tone.wav"), 0);
        }
        paused += Clock::now() - pauseStart;
        state.ResumeTiming();
      }
      benchmark::DoNotOptimize(player.mix(buffer.data(), SoundPlayer::kFramesPerBuffer));
      benchmark::ClobberMemory();
    }
    double mixing = std::chrono::duration<double>(Clock::now() - start - paused).count();
    state.counters["budget %"] = 100.0 * mixing / static_cast<double>(state.iterations()) / kBufferSeconds;
    player.shutdown();
  }
  qoErr.addSink(qoStderrSink);
  soundAudio = saved;
}
BENCHMARK(BM_MixWavVoices)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

void BM_DecodeMp3(benchmark::State& state) {
  static std::string mp3 = lameMp3(toneWav(60));
  if (mp3.empty()) {
    state.SkipWithError("the lame encoder is needed to make the MP3");
    return;
  }
  QoCbuf bytes(static_cast<u32>(mp3.size()));
  bytes.write(mp3.data(), static_cast<u32>(mp3.size()));
  Sound sound(bytes, true);
  qoMutexAddRef();
  constexpr u32 kDrainFrames = 4096;
  std::vector<float> buffer(2 * kDrainFrames);
  double audioSeconds = 0.0;
  Clock::time_point start = Clock::now();
  for (auto _ : state) {
    SoundVoice voice(sound, 0);
    while (voice.mix(buffer.data(), kDrainFrames) == SoundVoice::kGoesOn) {
    }
    audioSeconds += voice.taken() / 2 / 44100.0;
  }
  double decoding = std::chrono::duration<double>(Clock::now() - start).count();
  qoMutexRelease();
  state.counters["x real time"] = audioSeconds / decoding;
}
BENCHMARK(BM_DecodeMp3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
