/*
 * Builds WAV files in memory, many of them odd or damaged, and checks both what SndWav reads from
 * the headers and the stereo samples Sound makes of them. The same bytes go through the two
 * classes separately, because a refused file and a valid file without samples look alike in Sound.
 * The MP3 path is checked for the opposite behaviour: the bytes are kept as they are and no
 * samples are made.
 */
#include "app/sound_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sound_fixtures.h"

namespace {

std::vector<i16> samplesOf(const Sound& sound) {
  return std::vector<i16>(sound.mSamples.begin(), sound.mSamples.end());
}

// Sample i has the value 100 + i, so an expected value tells which input position it came from.
std::vector<i16> counting(u32 count) {
  std::vector<i16> samples;
  for (u32 i = 0; i < count; ++i) {
    samples.push_back(static_cast<i16>(100 + i));
  }
  return samples;
}

// The flag is the verdict of SndWav, while the expected samples are the output of Sound, left and
// right in turn. They are separate because a file with no channels is valid and still gives no
// samples.
struct WavCase {
  const char* name;
  std::string file;
  bool valid;
  std::vector<i16> expected;
};

std::vector<WavCase> wavCases() {
  std::vector<i16> abc = {1, -2, 32767};
  std::vector<i16> stereo = {1, 2, 3, 4, -32768, 32767};
  std::string list = riffChunk("LIST", "INFOISFTquil");
  // Three bytes of content are followed by one pad byte to keep chunks at even positions. A parser
  // that skipped 3 instead of 4 would look for the next chunk one byte too early.
  std::string odd = riffChunk("junk", "abc");
  // The complete file has 44 bytes of headers and 12 of samples. Cut at 35 it lacks the second
  // byte of the bits per sample, at 36 it ends before the data chunk, and at 49 it holds 5 sample
  // bytes, of which the two whole samples are used.
  std::string full = wavFile(stereo);
  // Mono samples are doubled, and of more than two channels the first two are kept. Seven samples
  // in three channels make two full frames, 100 to 102 and 103 to 105, which give 100, 101, 103,
  // 104; the leftover 106 is dropped. The huge chunk sizes guard against 32-bit wraparound:
  // 0xFFFFFFF8 plus the 8 header bytes is 0, which would leave the search at the same chunk for
  // good, and 0xFFFFFFFF rounded up to even is 0 as well.
  return {
      {"mono", wavFile(abc, {.channels = 1}), true, {1, 1, -2, -2, 32767, 32767}},
      {"stereo", wavFile(stereo), true, stereo},
      {"three channels", wavFile(counting(7), {.channels = 3}), true, {100, 101, 103, 104}},
      {"six channels", wavFile(counting(12), {.channels = 6}), true, {100, 101, 106, 107}},
      {"no channels", wavFile(stereo, {.channels = 0}), true, {}},
      {"8 bits", wavFile(stereo, {.bitsPerSample = 8}), false, {}},
      {"24 bits", wavFile(stereo, {.bitsPerSample = 24}), false, {}},
      {"not WAVEfmt", wavFile(stereo, {.wave = "WAVEfmX"}), false, {}},
      {"not RIFF", wavFile(stereo, {.tag = "RIFR"}), false, {}},
      {"no data chunk", wavFile(stereo, {.withData = false}), false, {}},
      {"list chunk before data", wavFile(stereo, {.chunksBeforeData = list}), true, stereo},
      {"odd chunk and its pad before data", wavFile(stereo, {.chunksBeforeData = odd}), true, stereo},
      {"fmt chunk of 18 bytes", wavFile(stereo, {.fmtSize = 18}), true, stereo},
      {"odd fmt chunk and its pad", wavFile(stereo, {.fmtSize = 17}), true, stereo},
      {"big-endian RIFX", wavFile(stereo, {.tag = "RIFX"}), true, stereo},
      {"data size beyond the file", wavFile(stereo, {.dataSize = 1000}), true, stereo},
      {"odd data size", wavFile(stereo, {.dataSize = 5}), true, {1, 2}},
      {"chunk size near 2^32",
       wavFile(stereo, {.chunksBeforeData = std::string("junk\xF8\xFF\xFF\xFF", 8)}),
       false,
       {}},
      {"largest chunk size",
       wavFile(stereo, {.chunksBeforeData = std::string("junk\xFF\xFF\xFF\xFF", 8)}),
       false,
       {}},
      {"fmt size past the end", wavFile(stereo, {.fmtSize = 0xFFFFFFF0u}), false, {}},
      {"header of 20 bytes", full.substr(0, 20), false, {}},
      {"header without bits per sample", full.substr(0, 35), false, {}},
      {"header without data chunk", full.substr(0, 36), false, {}},
      {"data chunk header only", full.substr(0, 44), true, {}},
      {"cut inside the samples", full.substr(0, 49), true, {1, 2}},
      {"empty file", "", false, {}},
  };
}

TEST(SoundData, WavFilesConvertToInterleavedStereo) {
  for (const WavCase& wavCase : wavCases()) {
    // A copy of exactly the file's bytes, so that the sanitizer sees any read past them.
    std::vector<char> exact(wavCase.file.begin(), wavCase.file.end());
    QoCbuf bytes = bytesOf(wavCase.file);
    Sound sound(bytes, false);
    EXPECT_EQ(samplesOf(sound), wavCase.expected) << wavCase.name;
    EXPECT_FALSE(sound.mIsMp3) << wavCase.name;
    // The raw buffer is for MP3 data, so a WAV file must leave it empty even when it is refused.
    EXPECT_EQ(sound.mRaw.cursor(), 0u) << wavCase.name;

    SndWav wav;
    wav.parse(reinterpret_cast<const u8*>(exact.data()), static_cast<u32>(exact.size()));
    EXPECT_EQ(wav.mIsValid != 0, wavCase.valid) << wavCase.name;
  }
}

TEST(SoundData, HeaderFieldsAndDataPosition) {
  std::string file = wavFile(
      counting(6), {.channels = 2, .sampleRate = 22050, .chunksBeforeData = riffChunk("LIST", "abcd")});
  SndWav wav;
  wav.parse(reinterpret_cast<const u8*>(file.data()), static_cast<u32>(file.size()));
  EXPECT_EQ(wav.mChunkSize, file.size() - 8);
  EXPECT_EQ(wav.mSubChunkSize, 16u);
  EXPECT_EQ(wav.mAudioFormat, 1u);
  EXPECT_EQ(wav.mNumChannels, 2u);
  EXPECT_EQ(wav.mSampleRate, 22050u);
  EXPECT_EQ(wav.mByteRate, 22050u * 4);
  EXPECT_EQ(wav.mBlockAlign, 4u);
  EXPECT_EQ(wav.mBitsPerSample, 16u);
  // Samples are counted over all channels: 3 stereo frames make 6.
  EXPECT_EQ(wav.mNumSamples, 6u);
  // The RIFF header and the fmt chunk take 12 + 8 + 16 = 36 bytes, the LIST chunk 8 + 4 = 12 and
  // the header of the data chunk 8, so the samples start at 56.
  EXPECT_EQ(wav.mOffset, 36u + 12 + 8);
  // The pointer leads into the caller's buffer and not to a copy, so that buffer must outlive any
  // use of mData.
  EXPECT_EQ(wav.mData, reinterpret_cast<const u8*>(file.data()) + wav.mOffset);
  EXPECT_EQ(wav.mIsBigEndian, 0);
  EXPECT_EQ(wav.mIsValid, 1);
}

TEST(SoundData, Dump) {
  std::string riff = wavFile(counting(4), {.channels = 1});
  std::string rifx8 = wavFile(counting(4), {.bitsPerSample = 8, .tag = "RIFX"});
  // The second case shows that fields are still printed for an unsupported format, with the
  // remarks after them. The third ends after its tag, so the fields must read as zero and not as
  // leftover memory.
  struct {
    std::string file;
    const char* expected;
  } cases[] = {
      {riff,
       "SndWav: \n   Chunk Size:      44\n   Sub Chunk Size:  16\n   Audio Format:    1\n"
       "   Num Channels:    1\n   Sample Rate:     44100\n   Byte Rate:       88200\n"
       "   Block Align:     2\n   Bits Per Sample: 16\n   NumSamples:      4\n   Data Offset:     44\n"},
      {rifx8,
       "SndWav: \n   Chunk Size:      44\n   Sub Chunk Size:  16\n   Audio Format:    1\n"
       "   Num Channels:    2\n   Sample Rate:     44100\n   Byte Rate:       88200\n"
       "   Block Align:     2\n   Bits Per Sample: 8\n   NumSamples:      4\n   Data Offset:     44\n"
       "   big-endian - e.g. mac\n   format not supported\n"},
      {"RIFF",
       "SndWav: \n   Chunk Size:      0\n   Sub Chunk Size:  0\n   Audio Format:    0\n"
       "   Num Channels:    0\n   Sample Rate:     0\n   Byte Rate:       0\n   Block Align:     0\n"
       "   Bits Per Sample: 0\n   NumSamples:      0\n   Data Offset:     0\n   format not supported\n"},
  };
  for (const auto& dumpCase : cases) {
    SndWav wav;
    wav.parse(reinterpret_cast<const u8*>(dumpCase.file.data()), static_cast<u32>(dumpCase.file.size()));
    QoCbuf text;
    text << wav;
    EXPECT_STREQ(text.buffer(), dumpCase.expected);
    // The dump indents its lines and must return to level 0, or whatever is written to the same
    // buffer next would be indented too.
    EXPECT_EQ(text.formatState().mNumTabs, 0);
  }
}

TEST(SoundData, Mp3KeepsTheFileAndZeroGuardBytes) {
  std::string file = "\xFF\xFB\x90\x64 not decoded here";
  QoCbuf bytes = bytesOf(file);
  Sound sound(bytes, true);
  EXPECT_TRUE(sound.mIsMp3);
  EXPECT_EQ(sound.mSamples.count(), 0u);
  // The cursor marks the end of the file's own bytes and leaves out the guard behind them. This
  // check and the one on the size are fatal, because the comparisons after them read that far into
  // the buffer.
  ASSERT_EQ(sound.mRaw.cursor(), file.size());
  EXPECT_EQ(std::string(sound.mRaw.buffer(), file.size()), file);
  ASSERT_GE(sound.mRaw.size(), file.size() + Sound::kMp3Guard);
  EXPECT_EQ(std::string(sound.mRaw.buffer() + file.size(), Sound::kMp3Guard),
            std::string(Sound::kMp3Guard, '\0'));
}

}  // namespace
