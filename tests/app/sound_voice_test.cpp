#include "app/sound_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/sound_fixtures.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sleep.h"
#include "runtime/qo_capture_sink.h"

namespace {

// The delay table and the buffer counts below are worked out for this size; a buffer holds 2 * 256
// = 512 interleaved floats.
constexpr u32 kFrames = 256;

// Locks are taken as in the running program, where the player holds a lock user.
class SoundVoiceTest : public ::testing::Test {
 protected:
  void SetUp() override { qoMutexAddRef(); }
  void TearDown() override { qoMutexRelease(); }
};

// The second argument of Sound tells the formats apart: false for WAV here, true for MP3 in
// mp3Sound.
Sound wavSound(const std::vector<i16>& stereoSamples) {
  return Sound(bytesOf(wavFile(stereoSamples)), false);
}

// Mixes one buffer of kFrames frames onto zeros.
struct Buffer {
  // Mixing adds to what the buffer already holds, so it must start at zero for the result to be
  // this voice's samples alone.
  std::vector<float> samples = std::vector<float>(2 * kFrames, 0.0f);
  SoundVoice::MixResult result;
};

Buffer mixOnce(SoundVoice& voice) {
  Buffer buffer;
  buffer.result = voice.mix(buffer.samples.data(), kFrames);
  return buffer;
}

// An exact comparison with zero is enough because the delay test plays a constant non-zero sample.
bool isSilent(const Buffer& buffer) {
  for (float sample : buffer.samples) {
    if (sample != 0.0f) {
      return false;
    }
  }
  return true;
}

Sound mp3Sound(const std::string& mp3) {
  return Sound(bytesOf(mp3), true);
}

// Upward zero crossings per second of the left channel of interleaved stereo output
// played at 44100 Hz, measured over [from, to) frames.
double leftFrequency(const std::vector<float>& output, size_t from, size_t to) {
  u32 crossings = 0;
  for (size_t frame = from + 1; frame < to; ++frame) {
    // The test is "below zero, then zero or above", so a sample of exactly 0 on the way up counts
    // as one crossing and not two.
    if (output[2 * (frame - 1)] < 0.0f && output[2 * frame] >= 0.0f) {
      ++crossings;
    }
  }
  // For example, 800 crossings in 35280 frames give 800 * 44100 / 35280 = 1000 Hz.
  return crossings * 44100.0 / static_cast<double>(to - from);
}

double leftRms(const std::vector<float>& output, size_t from, size_t to) {
  double sum = 0.0;
  for (size_t frame = from; frame < to; ++frame) {
    sum += static_cast<double>(output[2 * frame]) * output[2 * frame];
  }
  return std::sqrt(sum / static_cast<double>(to - from));
}

TEST_F(SoundVoiceTest, DelayRoundsUpToWholeBuffers) {
  Sound sound = wavSound(std::vector<i16>(2 * kFrames * 4, 1000));
  struct {
    // A delay that starts a buffer uses it up: 256 frames are one silent buffer and 257 are two,
    // while 22000 / 256 = 85.9 becomes 86.
    u32 delayFrames;
    u32 silentBuffers;
  } cases[] = {{0, 0}, {1, 1}, {256, 1}, {257, 2}, {512, 2}, {22000, 86}};
  for (const auto& delayCase : cases) {
    SoundVoice voice(sound, delayCase.delayFrames);
    u32 silent = 0;
    Buffer buffer = mixOnce(voice);
    while (isSilent(buffer)) {
      // A voice that is still waiting must not report its end, or it would be dropped before it is
      // heard.
      EXPECT_EQ(buffer.result, SoundVoice::kGoesOn);
      ++silent;
      buffer = mixOnce(voice);
    }
    EXPECT_EQ(silent, delayCase.silentBuffers) << delayCase.delayFrames;
    EXPECT_EQ(voice.delay(), 0u);
    EXPECT_EQ(buffer.samples[0], 1000.0f / 32768.0f);
  }
}

TEST_F(SoundVoiceTest, WavVoiceEndsInTheBufferOfItsLastSample) {
  struct {
    u32 samples;
    u32 buffers;      // mixed until the voice finished
    u32 lastSamples;  // samples of the sound in the last buffer
  } cases[] = {
      {2 * kFrames, 1, 2 * kFrames},
      {3 * 2 * kFrames, 3, 2 * kFrames},
      {2 * 2 * kFrames + 6, 3, 6},
      {2 * kFrames - 2, 1, 2 * kFrames - 2},
      {0, 1, 0},
  };
  for (const auto& endCase : cases) {
    std::vector<i16> samples(endCase.samples, 16384);
    if (!samples.empty()) {
      // The last sample differs from the rest, so the check below catches a voice that stops one
      // sample early or reads past its end.
      samples.back() = -32768;
    }
    Sound sound = wavSound(samples);
    SoundVoice voice(sound, 0);
    Buffer buffer;
    for (u32 i = 1; i < endCase.buffers; ++i) {
      buffer = mixOnce(voice);
      ASSERT_EQ(buffer.result, SoundVoice::kGoesOn) << endCase.samples;
      ASSERT_EQ(buffer.samples[2 * kFrames - 1], 0.5f) << endCase.samples;
    }
    buffer = mixOnce(voice);
    // The end is reported together with the last sample, even when that sample exactly fills the
    // buffer; no empty buffer follows. An empty sound finishes in its first one.
    EXPECT_EQ(buffer.result, SoundVoice::kFinished) << endCase.samples;
    EXPECT_EQ(voice.position(), endCase.samples);
    for (u32 i = 0; i < 2 * kFrames; ++i) {
      // With 1030 samples the third buffer holds 6: floats 0 to 4 are 0.5, float 5 is -1.0 and the
      // rest stay 0.
      float expected = i + 1 == endCase.lastSamples ? -1.0f : (i < endCase.lastSamples ? 0.5f : 0.0f);
      ASSERT_EQ(buffer.samples[i], expected) << endCase.samples << " at " << i;
    }
  }
}

TEST_F(SoundVoiceTest, EachAdditionIsClamped) {
  Sound loud = wavSound(std::vector<i16>(2 * kFrames * 2, 32767));
  Sound quiet = wavSound(std::vector<i16>(2 * kFrames * 2, -16384));
  SoundVoice first(loud, 0);
  SoundVoice second(loud, 0);
  SoundVoice third(quiet, 0);
  Buffer buffer;
  first.mix(buffer.samples.data(), kFrames);
  second.mix(buffer.samples.data(), kFrames);
  EXPECT_EQ(buffer.samples[0], 1.0f);
  third.mix(buffer.samples.data(), kFrames);
  // The first two voices sum to almost 2.0 and are cut to 1.0, and the third then takes 0.5 away.
  // Clamping only the final sum of about 1.5 would give 1.0 instead.
  EXPECT_EQ(buffer.samples[0], 0.5f);
}

TEST_F(SoundVoiceTest, StereoMp3PlaysItsLeftChannelOnBoth) {
  std::string mp3 = encodeWithLame(wavFile(sine(44100, 2, 1000.0, 0.5, 44100, 1)), {"-b", "128"});
  ASSERT_FALSE(mp3.empty());
  std::vector<Mp3Frame> frames = mp3Frames(mp3);
  ASSERT_GT(frames.size(), 30u);
  Sound sound = mp3Sound(mp3);
  QoCaptureSink errors(qoErr);
  SoundVoice voice(sound, 0);
  std::vector<float> output = playVoiceToEnd(voice);

  // The count covers both channels: every frame found by the walk yields 1152 samples for each,
  // although only the left one is heard.
  EXPECT_EQ(voice.taken(), frames.size() * 1152 * 2);
  for (size_t frame = 0; frame < output.size() / 2; ++frame) {
    ASSERT_EQ(output[2 * frame], output[2 * frame + 1]) << frame;
  }
  // A tenth of a second is left out at each end, where the encoder's padding and the edges of the
  // tone would distort the figures.
  EXPECT_NEAR(leftFrequency(output, 4410, 39690), 1000.0, 10.0);
  // The root mean square of a sine is its amplitude divided by the square root of 2, here about
  // 0.354.
  EXPECT_NEAR(leftRms(output, 4410, 39690), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_EQ(errors.text(), "");
}

TEST_F(SoundVoiceTest, Mp3At22050HzPlaysAtDoubleSpeed) {
  std::string mp3 =
      encodeWithLame(wavFile(sine(22050, 1, 1000.0, 0.5, 22050), {.channels = 1, .sampleRate = 22050}),
                     {"-b", "64", "-m", "m"});
  ASSERT_FALSE(mp3.empty());
  std::vector<Mp3Frame> frames = mp3Frames(mp3);
  ASSERT_GT(frames.size(), 20u);
  // A frame of 576 samples confirms that lame kept the low rate and did not resample to 44100 Hz,
  // which would hide the effect tested here.
  EXPECT_EQ(frames[1].samplesPerChannel, 576u);
  Sound sound = mp3Sound(mp3);
  SoundVoice voice(sound, 0);
  std::vector<float> output = playVoiceToEnd(voice);

  // The file is mono, yet the count is doubled: a mono frame also delivers two samples for each
  // point in time.
  EXPECT_EQ(voice.taken(), frames.size() * 576 * 2);
  // The samples are played at 44100 Hz without conversion, so the 1000 Hz tone comes out at 2000
  // Hz.
  EXPECT_NEAR(leftFrequency(output, 2205, 19845), 2000.0, 20.0);
}

TEST_F(SoundVoiceTest, TagBeforeTheFramesDecodesSilently) {
  std::string mp3 = encodeWithLame(wavFile(sine(11025, 2, 440.0, 0.5, 44100)),
                                   {"-b", "128", "--id3v2-only", "--tt", "Greeting", "--ta", "Quillet"});
  ASSERT_FALSE(mp3.empty());
  // Makes sure the tag is really there; without it the test would pass and show nothing.
  ASSERT_EQ(mp3.compare(0, 3, "ID3"), 0);
  std::vector<Mp3Frame> frames = mp3Frames(mp3);
  Sound sound = mp3Sound(mp3);
  QoCaptureSink errors(qoErr);
  SoundVoice voice(sound, 0);
  playVoiceToEnd(voice);
  EXPECT_EQ(voice.taken(), frames.size() * 1152 * 2);
  EXPECT_EQ(errors.text(), "");
}

TEST_F(SoundVoiceTest, CorruptFrameReportsAnErrorAndDecodingGoesOn) {
  std::string mp3 =
      encodeWithLame(wavFile(sine(44100, 2, 1000.0, 0.5, 44100)), {"-b", "128", "--nores", "-t"});
  ASSERT_FALSE(mp3.empty());
  std::vector<Mp3Frame> frames = mp3Frames(mp3);
  ASSERT_GT(frames.size(), 30u);
  // With --nores no frame borrows bits from its neighbours, so damage in the middle of the file
  // stays within this one frame.
  const Mp3Frame& corrupt = frames[frames.size() / 2];
  // All ones in the side information: a main data pointer and big-values count that no
  // frame can have.
  for (u32 i = 4; i < 4 + 32; ++i) {
    mp3[corrupt.offset + i] = '\xFF';
  }
  Sound sound = mp3Sound(mp3);
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  SoundVoice voice(sound, 0);
  playVoiceToEnd(voice);

  std::string text = errors.text();
  ASSERT_FALSE(text.empty());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // "Decoding error: N (text) at byte offset O"
    ASSERT_EQ(line.rfind("Decoding error: ", 0), 0u) << text;
    size_t at = line.find(") at byte offset ");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_NE(line.find(" ("), std::string::npos) << text;
    // 17 is the length of ") at byte offset ", so the number starts right after it. It counts from
    // the start of the file, as the frame offsets do.
    u32 offset = static_cast<u32>(std::stoul(line.substr(at + 17)));
    EXPECT_GE(offset, corrupt.offset) << text;
    EXPECT_LT(offset, corrupt.offset + corrupt.length) << text;
  }
  EXPECT_EQ(text.back(), '\n');
  // Every other frame still plays.
  EXPECT_GE(voice.taken(), (frames.size() - 2) * 1152 * 2);
}

TEST_F(SoundVoiceTest, FileWithoutFramesEndsTheVoice) {
  Sound sound = mp3Sound(std::string(5000, 'x'));
  QoCaptureSink errors(qoErr);
  SoundVoice voice(sound, 0);
  std::vector<float> output = playVoiceToEnd(voice);
  // The decoder ends without a single sample, so the first mix finds the ring empty and finishes
  // after one silent buffer.
  EXPECT_EQ(output.size(), 2 * kFrames);
  EXPECT_EQ(voice.taken(), 0u);
  EXPECT_EQ(errors.text(), "");
}

// Every line the decoder writes is one "Decoding error: " line.
void expectOnlyDecodingErrors(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("Decoding error: ", 0), 0u) << name << ": " << line;
  }
}

void expectPlayable(const std::vector<float>& output, const std::string& name) {
  for (size_t i = 0; i < output.size(); ++i) {
    ASSERT_TRUE(output[i] >= -1.0f && output[i] <= 1.0f) << name << " at " << i << ": " << output[i];
  }
}

// Junk that a decoder takes for frames again and again. The voice must end, with
// samples inside the range, only "Decoding error: " lines, and nothing read past the
// file (the sanitizer build watches the reads).
TEST_F(SoundVoiceTest, RandomBytesWithFrameSyncWordsEndTheVoice) {
  u32 decodedFrames = 0;
  for (bool chained : {false, true}) {
    for (u32 seed = 1; seed <= 12; ++seed) {
      std::string name = std::string(chained ? "chained" : "scattered") + " seed " + std::to_string(seed);
      Sound sound = mp3Sound(randomMp3(seed, chained));
      QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
      SoundVoice voice(sound, 0);
      std::vector<float> output = playVoiceToEnd(voice);
      EXPECT_TRUE(voice.decoderFinished()) << name;
      expectPlayable(output, name);
      expectOnlyDecodingErrors(errors.text(), name);
      decodedFrames += voice.taken() / 2;
    }
  }
  // The bodies reached the decoder, not only the search for a header.
  EXPECT_GT(decodedFrames, 0u);
}

// A file cut short (a copy that stopped, a pack member cut off) plays every whole frame
// before the cut and ends.
TEST_F(SoundVoiceTest, Mp3CutInsideAFramePlaysTheWholeFramesBeforeIt) {
  std::string mp3 = encodeWithLame(wavFile(sine(44100, 2, 1000.0, 0.5, 44100)), {"-b", "128"});
  ASSERT_FALSE(mp3.empty());
  std::vector<Mp3Frame> frames = mp3Frames(mp3);
  ASSERT_GT(frames.size(), 30u);
  struct Case {
    const char* name;
    size_t frame;    // the frame that is cut
    u32 keptBytes;   // of that frame
  };
  const Case cases[] = {
      {"in the middle of a frame", 10, frames[10].length / 2},
      {"after the header", 10, 4},
      {"inside the header", 10, 2},
      {"one byte short of the last frame's end", frames.size() - 1, frames.back().length - 1},
      {"the first frame", 0, frames[0].length / 2},
  };
  for (const Case& c : cases) {
    std::string cut = mp3.substr(0, frames[c.frame].offset + c.keptBytes);
    Sound sound = mp3Sound(cut);
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    SoundVoice voice(sound, 0);
    std::vector<float> output = playVoiceToEnd(voice);
    EXPECT_GE(voice.taken(), c.frame * 1152 * 2) << c.name;
    EXPECT_LE(voice.taken(), (c.frame + 1) * 1152 * 2) << c.name;
    expectPlayable(output, c.name);
    expectOnlyDecodingErrors(errors.text(), c.name);
  }
}

TEST_F(SoundVoiceTest, VoiceWhoseDecoderCannotStartEnds) {
  Sound sound = mp3Sound(encodeWithLame(wavFile(sine(4410, 2, 440.0, 0.5, 44100)), {"-b", "128"}));
  QoThreadCreateFn saved = qoThreadCreate;
  qoThreadCreate = [](pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; };
  {
    SoundVoice voice(sound, 0);
    // A decoder that never started has to count as finished, otherwise playVoiceToEnd and the
    // mixer would wait for samples that never come.
    EXPECT_TRUE(voice.decoderFinished());
    EXPECT_EQ(mixOnce(voice).result, SoundVoice::kFinished);
  }
  // The checks above use EXPECT, which carries on after a failure, so the real function is put
  // back in either case.
  qoThreadCreate = saved;
}

TEST_F(SoundVoiceTest, DecoderStaysAFewFramesAheadAndStopsWhenCancelled) {
  std::string mp3 = encodeWithLame(wavFile(sine(88200, 2, 1000.0, 0.5, 44100)), {"-b", "128"});
  ASSERT_FALSE(mp3.empty());
  Sound sound = mp3Sound(mp3);
  // Held by pointer so that the test can destroy the voice at a chosen moment.
  auto voice = std::make_unique<SoundVoice>(sound, 0);
  // Without a consumer the decoder fills the ring up to its limit and then waits.
  while (voice->ringCount() <= SoundVoice::kPaceFrames * 1152) {
    // Keeps the loop from running forever if the decoder ends before the ring reaches its limit.
    ASSERT_FALSE(voice->decoderFinished());
    qoYield();
  }
  for (u32 i = 0; i < 20; ++i) {
    // The decoder may overshoot its limit by up to two MP3 frames; looking repeatedly over some 20
    // ms shows that it has really paused.
    EXPECT_LE(voice->ringCount(), (SoundVoice::kPaceFrames + 2) * 1152);
    qoSleepMsec(1);
  }
  EXPECT_FALSE(voice->decoderFinished());
  // The decoder is still waiting with input left and nobody draining the ring, so destroying the
  // voice has to stop it.
  voice.reset();
}

}  // namespace
