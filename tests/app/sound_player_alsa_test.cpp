// The sound player through the real PortAudio and ALSA, without a sound card: an ALSA
// configuration makes the default output a file plugin over the null device, so the
// file receives the float samples exactly as the mixer produced them, after the
// silence ALSA primes its buffer with. The null device is not paced, so playback runs
// faster than real time and ends by itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/sound_audio.h"
#include "app/sound_fixtures.h"
#include "app/sound_player.h"
#include "libs/runtime/qo_sleep.h"
#include "runtime/qo_capture_sink.h"
#include "support/drive_road_fixtures.h"

namespace {

// Sets an environment variable for the scope, restoring the previous state afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : mName(name) {
    const char* previous = std::getenv(name);
    mHadValue = previous != nullptr;
    mPrevious = mHadValue ? previous : "";
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (mHadValue) {
      setenv(mName, mPrevious.c_str(), 1);
    } else {
      unsetenv(mName);
    }
  }

 private:
  const char* mName;
  bool mHadValue;
  std::string mPrevious;
};

// Sends the process's standard error into a file for the scope.
class StderrToFile {
 public:
  explicit StderrToFile(const std::string& path) {
    fflush(stderr);
    mSaved = dup(STDERR_FILENO);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~StderrToFile() {
    fflush(stderr);
    dup2(mSaved, STDERR_FILENO);
    close(mSaved);
  }

 private:
  int mSaved;
};

std::vector<float> floatsOf(const std::string& bytes) {
  std::vector<float> floats(bytes.size() / sizeof(float));
  std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return floats;
}

size_t firstNonZero(const std::vector<float>& samples) {
  for (size_t i = 0; i < samples.size(); ++i) {
    if (samples[i] != 0.0f) {
      return i;
    }
  }
  return samples.size();
}

// Waits, within a bound, until the file has kept its size for a while.
void waitUntilWritten(const std::string& path) {
  std::error_code error;
  uintmax_t last = QO_NONE;
  u32 stable = 0;
  for (u32 i = 0; i < 2000 && stable < 20; ++i) {
    uintmax_t size = std::filesystem::file_size(path, error);
    stable = !error && size == last ? stable + 1 : 0;
    last = size;
    qoSleepMsec(5);
  }
}

class SoundPlayerAlsaTest : public ::testing::Test {
 protected:
  SoundPlayerAlsaTest()
      : mConfig(mDir.file("asound.conf")),
        mOutput(mDir.file("out.raw")),
        mEnvironment("ALSA_CONFIG_PATH", mConfig) {
    writeFile(mConfig, alsaCaptureConfig(mOutput));
  }

  // Plays sample through a fresh player and returns the samples the file received.
  std::vector<float> playThroughAlsa(const char* sample, u32 delayMs) {
    std::filesystem::remove(mOutput);
    SoundPlayer player;
    EXPECT_TRUE(player.init(QoSymbol(mDir.path().c_str())));
    EXPECT_TRUE(player.play(QoSymbol(sample), delayMs));
    for (u32 i = 0; i < 4000 && player.voiceCount() != 0; ++i) {
      qoSleepMsec(5);
    }
    EXPECT_EQ(player.voiceCount(), 0u);
    waitUntilWritten(mOutput);
    player.shutdown();
    return floatsOf(readWholeFile(mOutput));
  }

  TempDir mDir;
  std::string mConfig;
  std::string mOutput;
  ScopedEnvironment mEnvironment;
  QoCaptureSink mErrors{qoErr, QoCaptureSink::kSilence};
};

TEST_F(SoundPlayerAlsaTest, WavLandsAfterItsDelayExactlyAsMixed) {
  std::vector<i16> hello = ramp(3001);
  writeFile(mDir.file("hello.wav"), wavFile(hello));

  std::vector<float> prompt = playThroughAlsa("hello.wav", 0);
  std::vector<float> delayed = playThroughAlsa("hello.wav", 100);
  EXPECT_EQ(mErrors.text(), "playing hello.wav, delay: 0\nplaying hello.wav, delay: 100\n");

  // ALSA's priming is the same both times; 100 ms add 18 silent buffers of 256 frames.
  size_t primed = firstNonZero(prompt);
  ASSERT_LT(primed, prompt.size());
  EXPECT_EQ(primed % 2, 0u);
  EXPECT_EQ(firstNonZero(delayed), primed + 2 * 18 * 256);
  for (const std::vector<float>* output : {&prompt, &delayed}) {
    size_t start = firstNonZero(*output);
    ASSERT_GE(output->size(), start + hello.size());
    for (size_t i = 0; i < hello.size(); ++i) {
      ASSERT_EQ((*output)[start + i], static_cast<float>(hello[i]) / 32768.0f) << i;
    }
    for (size_t i = start + hello.size(); i < output->size(); ++i) {
      ASSERT_EQ((*output)[i], 0.0f) << i;
    }
  }
}

TEST_F(SoundPlayerAlsaTest, Mp3LandsAsItsDecodedSamples) {
  // A short tone, so that its decoder ends while the voice still waits out its delay.
  std::string mp3 = encodeWithLame(wavFile(sine(2205, 2, 1000.0, 0.5, 44100)), {"-b", "128", "-t"});
  ASSERT_FALSE(mp3.empty());
  writeFile(mDir.file("tone.mp3"), mp3);
  Sound sound(bytesOf(mp3), true);
  std::vector<float> expected;
  {
    qoMutexAddRef();
    SoundVoice voice(sound, 0);
    expected = playVoiceToEnd(voice);
    qoMutexRelease();
  }

  std::vector<float> output = playThroughAlsa("tone.mp3", 200);
  EXPECT_EQ(mErrors.text(), "playing tone.mp3, delay: 200\n");
  size_t expectedStart = firstNonZero(expected);
  size_t start = firstNonZero(output);
  ASSERT_LT(expectedStart, expected.size());
  EXPECT_GE(start, 2 * 35 * 256 + expectedStart);
  ASSERT_GE(output.size(), start + expected.size() - expectedStart);
  for (size_t i = expectedStart; i < expected.size(); ++i) {
    ASSERT_EQ(output[start + i - expectedStart], expected[i]) << i;
  }
}

TEST_F(SoundPlayerAlsaTest, BackendsProbeSilently) {
  // The machine's own configuration: without a sound card ALSA has no default output and
  // says so at length while PortAudio probes, and JACK finds no server.
  unsetenv("ALSA_CONFIG_PATH");
  std::string errFile = mDir.file("stderr.txt");
  {
    StderrToFile redirect(errFile);
    SoundPlayer player;
    player.init(QoSymbol(mDir.path().c_str()));
    player.shutdown();
  }
  EXPECT_EQ(readWholeFile(errFile), "");
}

}  // namespace
