#include "app/sound_player.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/sound_fake_audio.h"
#include "app/sound_fixtures.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "runtime/qo_capture_sink.h"

namespace {

using Calls = std::vector<std::string>;

// Output is interleaved stereo, so one buffer is 2 * kFrames floats, and a sound of 2 * kFrames
// samples fills exactly one buffer.
constexpr u32 kFrames = SoundPlayer::kFramesPerBuffer;

// The text in what brings its own separator, because the number follows it directly: "Error
// opening stream: a.wav: " is followed by the code, a comma and PortAudio's text for it.
std::string errorLine(const std::string& what, PaError error) {
  return what + std::to_string(error) + ", " + Pa_GetErrorText(error) + "\n";
}

// A data directory with sample files, a fake audio device and qoErr captured.
class SoundPlayerTest : public ::testing::Test {
 protected:
  // The baseline is read after mPlayer is constructed, so the comparison in TearDown covers only
  // what init, play and shutdown do to the count.
  void SetUp() override { mRefCountBefore = qoMutexRefCount.load(); }
  void TearDown() override {
    // Shutdown has to come before the comparison, since init leaves the count one higher. It also
    // runs in tests that have already shut down or never called init, and the count must balance
    // there as well.
    mPlayer.shutdown();
    EXPECT_EQ(qoMutexRefCount.load(), mRefCountBefore);
  }

  // The default options write 16-bit stereo at 44100 Hz, so the sample count is twice the frame
  // count: ramp(600) is 300 frames and needs two buffers.
  void addWav(const std::string& name, const std::vector<i16>& stereoSamples) {
    writeFile(mDir.file(name), wavFile(stereoSamples));
  }
  bool init() { return mPlayer.init(QoSymbol(mDir.path().c_str())); }
  bool play(const char* sample, u32 delayMs = 0) { return mPlayer.play(QoSymbol(sample), delayMs); }
  // The errors written so far, forgotten afterwards.
  std::string takeErrors() {
    // The text is taken before the reset, so each call returns just the messages since the
    // previous one.
    std::string text = mErrors.text();
    mErrors.reset();
    return text;
  }

  // Members are destroyed in reverse order, so mPlayer goes first, while the fake device and the
  // error sink it uses still exist. Keep it declared after them.
  TempDir mDir;
  FakeAudio mAudio;
  QoCaptureSink mErrors{qoErr, QoCaptureSink::kSilence};
  SoundPlayer mPlayer;
  u32 mRefCountBefore = 0;
};

TEST_F(SoundPlayerTest, InitTakesTheDefaultDeviceAndItsLowLatency) {
  EXPECT_TRUE(init());
  EXPECT_TRUE(mPlayer.isInitialised());
  // One init adds exactly one user of the mutexes; shutdown takes it back below.
  EXPECT_EQ(qoMutexRefCount.load(), mRefCountBefore + 1);
  EXPECT_EQ(mAudio.calls(), (Calls{"Initialize", "GetDefaultOutputDevice", "GetDeviceInfo"}));
  const PaStreamParameters& output = mPlayer.outputParameters();
  EXPECT_EQ(output.device, 3);
  EXPECT_EQ(output.channelCount, 2);
  EXPECT_EQ(output.sampleFormat, paFloat32);
  EXPECT_EQ(output.suggestedLatency, 0.0087);
  EXPECT_EQ(output.hostApiSpecificStreamInfo, nullptr);
  EXPECT_EQ(takeErrors(), "");

  EXPECT_TRUE(mPlayer.shutdown());
  EXPECT_FALSE(mPlayer.isInitialised());
  EXPECT_EQ(mAudio.calls().back(), "Terminate");
  EXPECT_EQ(qoMutexRefCount.load(), mRefCountBefore);
}

// A failed init still counts as initialised: the data directory is set and samples can be read,
// and only opening the stream fails. The first case fails in PortAudio's initialisation, the
// second finds no output device, and the open error differs accordingly.
TEST_F(SoundPlayerTest, WithoutAudioTheProgramGoesOnAndPlaysFail) {
  struct {
    PaError initializeError;
    PaDeviceIndex device;
    std::string initLine;
    PaError openError;
  } cases[] = {
      {paInternalError, 3, errorLine("Error Initializing Audio: ", paInternalError), paNotInitialized},
      {paNoError, paNoDevice, "Error getting output device\n", paInvalidDevice},
  };
  addWav("a.wav", ramp(600));
  for (const auto& failure : cases) {
    mAudio.mInitializeError = failure.initializeError;
    mAudio.mDefaultDevice = failure.device;
    EXPECT_FALSE(init());
    EXPECT_TRUE(mPlayer.isInitialised());
    EXPECT_EQ(takeErrors(), failure.initLine);
    EXPECT_FALSE(play("a.wav"));
    // The file is read without complaint, so the error after the "playing" line is the one from
    // opening the stream.
    EXPECT_EQ(takeErrors(),
              "playing a.wav, delay: 0\n" + errorLine("Error opening stream: a.wav: ", failure.openError));
    EXPECT_EQ(mPlayer.voiceCount(), 0u);
    // Without this the next case would call init on a player that already counts as initialised.
    mPlayer.shutdown();
  }
}

TEST_F(SoundPlayerTest, PlayOpensAStreamAndMixesTheSamplesAfterTheDelay) {
  // The 2000 samples are 1000 frames, which take 4 buffers of 256 and leave 24 silent frames at
  // the end. The first frame is replaced by 16384 and -32768, which must come out as exactly 0.5
  // on the left and -1.0 on the right.
  std::vector<i16> hello = ramp(2000, -1000);
  hello[0] = 16384;
  hello[1] = -32768;
  addWav("hello.wav", hello);
  ASSERT_TRUE(init());
  mAudio.clearCalls();
  EXPECT_TRUE(play("hello.wav", 100));
  EXPECT_EQ(takeErrors(), "playing hello.wav, delay: 100\n");
  EXPECT_EQ(mAudio.calls(), (Calls{"OpenStream", "StartStream"}));
  EXPECT_FALSE(mAudio.mHadInput);
  EXPECT_EQ(mAudio.mSampleRate, 44100.0);
  EXPECT_EQ(mAudio.mFramesPerBuffer, kFrames);
  EXPECT_EQ(mAudio.mFlags, paNoFlag);
  EXPECT_EQ(mAudio.mOutput.device, 3);
  EXPECT_EQ(mAudio.mOutput.channelCount, 2);
  EXPECT_EQ(mAudio.mOutput.sampleFormat, paFloat32);
  EXPECT_EQ(mAudio.mOutput.suggestedLatency, 0.0087);

  std::vector<float> output = mAudio.pumpUntilComplete();
  // 100 ms are 4400 frames: 18 silent buffers, then the 1000 frames in 4 buffers.
  u32 silentFrames = 18 * kFrames;
  ASSERT_EQ(output.size(), 2 * (silentFrames + 4 * kFrames));
  for (u32 i = 0; i < output.size(); ++i) {
    // The index counts floats, two per frame, so the silent frames are doubled here while
    // hello.size() already counts both channels.
    bool inSound = i >= 2 * silentFrames && i < 2 * silentFrames + hello.size();
    float expected = inSound ? static_cast<float>(hello[i - 2 * silentFrames]) / 32768.0f : 0.0f;
    ASSERT_EQ(output[i], expected) << i;
  }
  EXPECT_EQ(output[2 * silentFrames], 0.5f);
  EXPECT_EQ(output[2 * silentFrames + 1], -1.0f);
  EXPECT_EQ(mPlayer.voiceCount(), 0u);
}

TEST_F(SoundPlayerTest, DelayInMillisecondsCountsFortyFourFramesEach) {
  // 500 ms at 44 frames each are 22000 frames, or 85.9 buffers, rounded up to 86 silent ones; the
  // sound adds the 87th. At 44.1 frames per millisecond it would be 22050 frames and 87 silent
  // buffers, so this length tells the two factors apart, which 100 ms does not.
  addWav("a.wav", std::vector<i16>(2 * kFrames, 1000));
  ASSERT_TRUE(init());
  ASSERT_TRUE(play("a.wav", 500));
  std::vector<float> output = mAudio.pumpUntilComplete();
  ASSERT_EQ(output.size(), 2 * 87 * kFrames);
  EXPECT_EQ(output[2 * 86 * kFrames - 1], 0.0f);
  EXPECT_EQ(output[2 * 86 * kFrames], 1000.0f / 32768.0f);
}

TEST_F(SoundPlayerTest, OneStreamPerPlayingPeriod) {
  // The long sound lasts ten buffers and the short one a single buffer, so the short one can start
  // and end while the long one plays.
  addWav("long.wav", ramp(2 * kFrames * 10));
  addWav("short.wav", ramp(2 * kFrames));
  ASSERT_TRUE(init());
  mAudio.clearCalls();
  ASSERT_TRUE(play("long.wav"));
  EXPECT_EQ(mAudio.calls(), (Calls{"OpenStream", "StartStream"}));
  std::vector<float> output;
  EXPECT_EQ(mAudio.pump(output), SoundPlayer::kContinue);

  // A second sound joins the running stream.
  mAudio.clearCalls();
  ASSERT_TRUE(play("short.wav"));
  EXPECT_EQ(mAudio.calls(), Calls{});
  EXPECT_EQ(mPlayer.voiceCount(), 2u);
  // The short voice ends in this buffer, but the stream goes on because the long voice is still
  // there.
  EXPECT_EQ(mAudio.pump(output), SoundPlayer::kContinue);
  EXPECT_EQ(mPlayer.voiceCount(), 1u);
  mAudio.pumpUntilComplete();
  // Ten buffers are the length of the long sound alone: the short one was mixed into its second
  // buffer and added none.
  EXPECT_EQ(mAudio.buffers(), 10u);
  EXPECT_EQ(mPlayer.voiceCount(), 0u);

  // The finished period's stream stays until the next period replaces it.
  EXPECT_TRUE(mAudio.isStreamOpen());
  ASSERT_TRUE(play("short.wav"));
  EXPECT_EQ(mAudio.calls(), (Calls{"StopStream", "CloseStream", "OpenStream", "StartStream"}));
  EXPECT_EQ(takeErrors(),
            "playing long.wav, delay: 0\nplaying short.wav, delay: 0\nplaying short.wav, delay: 0\n");
}

TEST_F(SoundPlayerTest, StreamFailuresDropTheNewVoice) {
  addWav("a.wav", ramp(600));
  ASSERT_TRUE(init());
  struct {
    // A pointer to member lets each row choose which of the fake device's calls fails.
    PaError FakeAudio::*failing;
    PaError error;
    std::string line;
    Calls calls;
  } cases[] = {
      {&FakeAudio::mOpenError,
       paDeviceUnavailable,
       errorLine("Error opening stream: a.wav: ", paDeviceUnavailable),
       {"OpenStream"}},
      {&FakeAudio::mStartError,
       paTimedOut,
       errorLine("Error starting stream: a.wav: ", paTimedOut),
       {"OpenStream", "StartStream", "CloseStream"}},
  };
  for (const auto& failure : cases) {
    mAudio.*failure.failing = failure.error;
    mAudio.clearCalls();
    // Discards the "playing" line left by the successful play of the previous case.
    takeErrors();
    EXPECT_FALSE(play("a.wav"));
    EXPECT_EQ(takeErrors(), "playing a.wav, delay: 0\n" + failure.line);
    // When starting fails, the stream just opened is closed again. The retry below confirms that
    // nothing is left over, as it opens a stream without stopping or closing one first.
    EXPECT_EQ(mAudio.calls(), failure.calls);
    EXPECT_EQ(mPlayer.voiceCount(), 0u);

    // The next request opens a stream again.
    mAudio.*failure.failing = paNoError;
    mAudio.clearCalls();
    EXPECT_TRUE(play("a.wav"));
    EXPECT_EQ(mAudio.calls(), (Calls{"OpenStream", "StartStream"}));
    mAudio.pumpUntilComplete();
    // Leave no stream behind for the next case.
    mPlayer.shutdown();
    ASSERT_TRUE(init());
  }
}

TEST_F(SoundPlayerTest, StopErrorIsReportedAndThePlayerGoesOn) {
  addWav("a.wav", ramp(600));
  ASSERT_TRUE(init());
  ASSERT_TRUE(play("a.wav"));
  mAudio.pumpUntilComplete();
  mAudio.mStopError = paStreamIsStopped;
  mAudio.clearCalls();
  takeErrors();
  // The finished stream is still open, so this play has to stop it first. The stop fails, yet the
  // stream is closed, a new one is opened and play succeeds.
  EXPECT_TRUE(play("a.wav"));
  EXPECT_EQ(takeErrors(),
            "playing a.wav, delay: 0\n" + errorLine("Error stoppping stream: ", paStreamIsStopped));
  EXPECT_EQ(mAudio.calls(), (Calls{"StopStream", "CloseStream", "OpenStream", "StartStream"}));
}

TEST_F(SoundPlayerTest, RefusedSamples) {
  addWav("upper.WAV", ramp(600));
  // Both files hold valid WAV bytes, so they are refused for their names alone: the extension
  // decides the type, and its case matters.
  addWav("tone.ogg", ramp(600));
  std::filesystem::create_directory(mDir.file("dir.wav"));
  // The two .ogg rows show the order of the checks: a missing file reports the read error, so the
  // type is looked at only after the read. A path that is absolute or climbs above the data
  // directory, even after first entering a subdirectory, is a bad path.
  struct {
    const char* sample;
    std::string line;
  } cases[] = {
      {"upper.WAV", "Unrecognized audio file type: upper.WAV\n"},
      {"tone.ogg", "Unrecognized audio file type: tone.ogg\n"},
      {"missing.wav", "Error reading file: missing.wav, No such file or directory\n"},
      {"missing.ogg", "Error reading file: missing.ogg, No such file or directory\n"},
      {"dir.wav", "Error reading file: dir.wav, Cannot read a directory like a file\n"},
      {"../outside.wav", "Error reading file: ../outside.wav, Bad path\n"},
      {"a/../../outside.wav", "Error reading file: a/../../outside.wav, Bad path\n"},
      {"/etc/passwd.wav", "Error reading file: /etc/passwd.wav, Bad path\n"},
  };
  ASSERT_TRUE(init());
  mAudio.clearCalls();
  for (const auto& refused : cases) {
    EXPECT_FALSE(play(refused.sample));
    EXPECT_EQ(takeErrors(), std::string("playing ") + refused.sample + ", delay: 0\n" + refused.line);
  }
  // Every refusal comes before the audio device is touched, so no stream is opened.
  EXPECT_EQ(mAudio.calls(), Calls{});
  EXPECT_EQ(mPlayer.voiceCount(), 0u);
}

TEST_F(SoundPlayerTest, SampleWhoseFirstPartNamesAPackIsReadFromItsArchive) {
  std::vector<i16> hello = ramp(600, -300);
  std::string wav = wavFile(hello);
  QofArchive pack;
  // The entry is stored without the pack's name: "voices/hello.wav" is looked up as "hello.wav"
  // inside voices.frk.
  ASSERT_TRUE(pack.addFile(QofPath("hello.wav"), QoCbuf(wav.data(), static_cast<u32>(wav.size()))));
  ASSERT_TRUE(pack.save(QofPath(mDir.file("voices.frk").c_str())));
  ASSERT_TRUE(init());
  EXPECT_TRUE(play("voices/hello.wav"));
  // This failure happens while the first sound's stream is running and must not disturb it, as the
  // output below shows.
  EXPECT_FALSE(play("voices/missing.wav"));
  EXPECT_EQ(takeErrors(),
            "playing voices/hello.wav, delay: 0\n"
            "playing voices/missing.wav, delay: 0\n"
            "Error reading file: voices/missing.wav, No such file or directory\n");
  std::vector<float> output = mAudio.pumpUntilComplete();
  ASSERT_GE(output.size(), hello.size());
  for (u32 i = 0; i < hello.size(); ++i) {
    ASSERT_EQ(output[i], static_cast<float>(hello[i]) / 32768.0f) << i;
  }
  // The archive cache does not belong to the player, so it is emptied here to keep this pack from
  // lasting into other tests.
  qofClearArchiveCache();
}

TEST_F(SoundPlayerTest, PlayBeforeInitFailsAtTheRead) {
  // Before init there is no data directory to resolve the name against, so play fails at the path
  // and never reaches the audio device.
  EXPECT_FALSE(play("a.wav"));
  EXPECT_EQ(takeErrors(), "playing a.wav, delay: 0\nError reading file: a.wav, Bad path\n");
}

TEST_F(SoundPlayerTest, SoundsAreCachedOnceRead) {
  ASSERT_TRUE(init());
  // Unreadable: not cached, so the file is read once it exists.
  EXPECT_FALSE(play("a/late.wav"));
  std::filesystem::create_directory(mDir.file("a"));
  // Eight samples are four frames, so the whole sound fits into the start of one buffer: float 7
  // is its last sample and float 8 is silence.
  addWav("a/late.wav", std::vector<i16>(8, 3000));
  EXPECT_TRUE(play("a/late.wav"));
  mAudio.pumpUntilComplete();

  // Read: cached, so it plays after the file is gone.
  std::filesystem::remove(mDir.file("a/late.wav"));
  takeErrors();
  EXPECT_TRUE(play("a/late.wav"));
  EXPECT_EQ(takeErrors(), "playing a/late.wav, delay: 0\n");
  std::vector<float> output = mAudio.pumpUntilComplete();
  ASSERT_EQ(output.size(), 2 * kFrames);
  EXPECT_EQ(output[7], 3000.0f / 32768.0f);
  EXPECT_EQ(output[8], 0.0f);
}

TEST_F(SoundPlayerTest, UnusableWavPlaysAsSilenceAndIsCached) {
  // Only the header says 8 bits; the data behind it is the usual 16-bit ramp. The voice therefore
  // has sound data at hand and still must not play it.
  writeFile(mDir.file("eight.wav"), wavFile(ramp(600), {.bitsPerSample = 8}));
  ASSERT_TRUE(init());
  EXPECT_TRUE(play("eight.wav", 0));
  std::vector<float> output;
  // The voice has nothing to play, so it finishes in its first buffer, which is all zeros and
  // completes the stream.
  EXPECT_EQ(mAudio.pump(output), SoundPlayer::kComplete);
  EXPECT_EQ(output, std::vector<float>(2 * kFrames, 0.0f));
  std::filesystem::remove(mDir.file("eight.wav"));
  takeErrors();
  EXPECT_TRUE(play("eight.wav", 0));
  EXPECT_EQ(takeErrors(), "playing eight.wav, delay: 0\n");
}

TEST_F(SoundPlayerTest, NewestVoiceIsAddedFirstAndEachSumClamped) {
  const i16 nine = 29491;  // 0.9 of full scale
  addWav("a.wav", std::vector<i16>(2 * kFrames, nine));
  addWav("b.wav", std::vector<i16>(2 * kFrames, nine));
  addWav("c.wav", std::vector<i16>(2 * kFrames, -nine));
  ASSERT_TRUE(init());
  ASSERT_TRUE(play("a.wav"));
  ASSERT_TRUE(play("b.wav"));
  ASSERT_TRUE(play("c.wav"));
  std::vector<float> output = mAudio.pumpUntilComplete();
  // c + b cancel out before a is added; oldest first would clamp a + b to 1.0 and end at 0.1.
  ASSERT_EQ(output.size(), 2 * kFrames);
  EXPECT_EQ(output[0], static_cast<float>(nine) / 32768.0f);
  EXPECT_EQ(output[2 * kFrames - 1], static_cast<float>(nine) / 32768.0f);
}

TEST_F(SoundPlayerTest, FinishedVoicesAreDroppedAndTheLastCompletesTheStream) {
  // The first sound fills two buffers exactly; the second is one frame short of four, so its last
  // buffer ends in a silent frame.
  addWav("two.wav", std::vector<i16>(2 * 2 * kFrames, 100));
  addWav("four.wav", std::vector<i16>(4 * 2 * kFrames - 2, 200));
  ASSERT_TRUE(init());
  ASSERT_TRUE(play("two.wav"));
  ASSERT_TRUE(play("four.wav"));
  std::vector<float> output;
  std::vector<int> results;
  std::vector<u32> voices;
  while (mAudio.isStreamStarted()) {
    results.push_back(mAudio.pump(output));
    voices.push_back(mPlayer.voiceCount());
  }
  // Three buffers continue and the fourth completes. A voice leaves in the same buffer that holds
  // its last sample, so the count is already 1 after the second buffer and 0 after the fourth.
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(voices, (std::vector<u32>{2, 1, 1, 0}));
  EXPECT_EQ(output[2 * kFrames + 5], 300.0f / 32768.0f);
  EXPECT_EQ(output[2 * 2 * kFrames + 5], 200.0f / 32768.0f);
  EXPECT_EQ(output[2 * 4 * kFrames - 3], 200.0f / 32768.0f);
  EXPECT_EQ(output[2 * 4 * kFrames - 2], 0.0f);
}

TEST_F(SoundPlayerTest, Mp3PlaysToItsEndOnBothChannels) {
  // Channel mask 1 puts the tone on the left only, so equal output channels prove that the left
  // one is copied to both.
  std::string mp3 = encodeWithLame(wavFile(sine(8820, 2, 1000.0, 0.5, 44100, 1)), {"-b", "128"});
  ASSERT_FALSE(mp3.empty());
  writeFile(mDir.file("tone.mp3"), mp3);
  ASSERT_TRUE(init());
  ASSERT_TRUE(play("tone.mp3"));
  std::vector<float> output = mAudio.pumpUntilComplete();
  EXPECT_EQ(mPlayer.voiceCount(), 0u);
  float loudest = 0.0f;
  for (size_t frame = 0; frame < output.size() / 2; ++frame) {
    ASSERT_EQ(output[2 * frame], output[2 * frame + 1]);
    loudest = std::max(loudest, output[2 * frame]);
  }
  // MP3 is lossy, so the peak is only required to come near the original amplitude of 0.5.
  EXPECT_GT(loudest, 0.4f);
  EXPECT_EQ(takeErrors(), "playing tone.mp3, delay: 0\n");
}

// Damaged MP3s from a pack: each plays out and completes its stream, and the player
// plays the next sound as usual.
TEST_F(SoundPlayerTest, DamagedMp3sCompleteTheirStreamAndThePlayerGoesOn) {
  std::string mp3 = encodeWithLame(wavFile(sine(8820, 2, 1000.0, 0.5, 44100)), {"-b", "128"});
  std::vector<Mp3Frame> frames = mp3Frames(mp3);
  ASSERT_GT(frames.size(), 5u);
  writeFile(mDir.file("scattered.mp3"), randomMp3(7, false));
  writeFile(mDir.file("chained.mp3"), randomMp3(6, true));
  writeFile(mDir.file("cut.mp3"), mp3.substr(0, frames[4].offset + frames[4].length / 2));
  addWav("after.wav", std::vector<i16>(2 * kFrames, 1000));
  ASSERT_TRUE(init());
  for (const char* name : {"scattered.mp3", "chained.mp3", "cut.mp3"}) {
    ASSERT_TRUE(play(name)) << name;
    std::vector<float> output = mAudio.pumpUntilComplete();
    EXPECT_FALSE(mAudio.isStreamStarted()) << name;
    EXPECT_EQ(mPlayer.voiceCount(), 0u) << name;
    for (float sample : output) {
      ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f) << name;
    }
  }
  ASSERT_TRUE(play("after.wav"));
  std::vector<float> output = mAudio.pumpUntilComplete();
  ASSERT_EQ(output.size(), 2 * kFrames);
  EXPECT_EQ(output[0], 1000.0f / 32768.0f);
}

TEST_F(SoundPlayerTest, ShutdownStopsPlayingMp3Voices) {
  std::string mp3 = encodeWithLame(wavFile(sine(441000, 2, 440.0, 0.5, 44100)), {"-b", "128"});
  ASSERT_FALSE(mp3.empty());
  writeFile(mDir.file("long.mp3"), mp3);
  ASSERT_TRUE(init());
  // The last voice waits 200 ms, or 8800 frames, which round up to 35 buffers. After the 40 pumped
  // below, all three are past their delays and far from the end of the ten-second sound.
  for (u32 i = 0; i < 3; ++i) {
    ASSERT_TRUE(play("long.mp3", 100 * i));
  }
  std::vector<float> output;
  for (u32 i = 0; i < 40; ++i) {
    mAudio.pump(output);
  }
  EXPECT_EQ(mPlayer.voiceCount(), 3u);
  mAudio.clearCalls();
  EXPECT_TRUE(mPlayer.shutdown());
  // Shutdown with a running stream neither stops nor closes it; terminating PortAudio is the only
  // call made.
  EXPECT_EQ(mAudio.calls(), Calls{"Terminate"});
  EXPECT_EQ(mPlayer.voiceCount(), 0u);
}

}  // namespace
