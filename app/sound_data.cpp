/*
 * Turns the bytes of a sample file into a Sound. An MP3 is only copied, while a WAV passes through
 * SndWav::parse, which records where the samples lie, and then convertWav, which reads them
 * through sample() and lays them out as left and right. The SndWav points into the caller's bytes,
 * so it must not outlive them; the Sound owns its copy. A WAV that fails a check leaves mSamples
 * empty instead of reporting an error.
 */
#include "app/sound_data.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

u32 read16(const u8* at, bool bigEndian) {
  return bigEndian ? (u32{at[0]} << 8) | at[1] : at[0] | (u32{at[1]} << 8);
}

u32 read32(const u8* at, bool bigEndian) {
  return bigEndian ? (read16(at, true) << 16) | read16(at + 2, true)
                   : read16(at, false) | (read16(at + 2, false) << 16);
}

// RIFF pads every chunk of odd size with one byte, so the next chunk starts even.
u64 paddedSize(u32 size) {
  // A size of 5 takes 6 bytes; widening first keeps 0xFFFFFFFF from wrapping to 0.
  return u64{size} + (size & 1);
}

}  // namespace

void SndWav::parse(const u8* bytes, u32 length) {
  *this = SndWav();
  if (length < kHeaderSize || std::memcmp(bytes + 8, "WAVEfmt", 7) != 0) {
    return;
  }
  if (std::memcmp(bytes, "RIFX", 4) == 0) {
    mIsBigEndian = 1;
  } else if (std::memcmp(bytes, "RIFF", 4) != 0) {
    return;
  }
  bool big = mIsBigEndian != 0;
  mChunkSize = read32(bytes + 4, big);
  mSubChunkSize = read32(bytes + 16, big);
  mAudioFormat = read16(bytes + 20, big);
  mNumChannels = read16(bytes + 22, big);
  mSampleRate = read32(bytes + 24, big);
  mByteRate = read32(bytes + 28, big);
  mBlockAlign = read16(bytes + 32, big);
  mBitsPerSample = read16(bytes + 34, big);

  // 64-bit offsets: a chunk size near 2^32 must end the walk, not wrap it around.
  u64 at = 20 + paddedSize(mSubChunkSize);
  while (at + 8 <= length) {
    u32 size = read32(bytes + at + 4, big);
    if (std::memcmp(bytes + at, "data", 4) == 0) {
      u64 start = at + 8;
      u64 present = length - start;
      // A size larger than the bytes left is cut to them, and an odd last byte is dropped: a size
      // of 1000 with 7 bytes present gives 3 samples.
      mNumSamples = static_cast<u32>((size < present ? size : present) / 2);
      mData = bytes + start;
      mOffset = static_cast<u32>(start);
      // Other bit depths keep their fields for the dump but are not converted.
      mIsValid = mBitsPerSample == 16;
      return;
    }
    at += 8 + paddedSize(size);
  }
}

i16 SndWav::sample(u32 i) const {
  return static_cast<i16>(read16(mData + 2 * u64{i}, mIsBigEndian != 0));
}

QoStream& operator<<(QoStream& stream, const SndWav& wav) {
  stream << "SndWav: " << qoIndent() << "\nChunk Size:      " << wav.mChunkSize
         << "\nSub Chunk Size:  " << wav.mSubChunkSize << "\nAudio Format:    " << wav.mAudioFormat
         << "\nNum Channels:    " << wav.mNumChannels << "\nSample Rate:     " << wav.mSampleRate
         << "\nByte Rate:       " << wav.mByteRate << "\nBlock Align:     " << wav.mBlockAlign
         << "\nBits Per Sample: " << wav.mBitsPerSample << "\nNumSamples:      " << wav.mNumSamples
         << "\nData Offset:     " << wav.mOffset;
  if (wav.mIsBigEndian) {
    stream << "\nbig-endian - e.g. mac";
  }
  if (!wav.mIsValid) {
    stream << "\nformat not supported";
  }
  return stream << qoUnindent() << "\n";
}

Sound::Sound(const QoCbuf& bytes, bool isMp3) : mIsMp3(isMp3 ? 1 : 0) {
  if (isMp3) {
    // The bytes past the cursor of a buffer that is only appended to are zero.
    mRaw.reserve(bytes.cursor() + kMp3Guard);
    mRaw.write(bytes.buffer(), bytes.cursor());
    return;
  }
  SndWav wav;
  wav.parse(reinterpret_cast<const u8*>(bytes.buffer()), bytes.cursor());
  if (wav.mIsValid) {
    convertWav(wav);
  }
}

void Sound::convertWav(const SndWav& wav) {
  u32 channels = wav.mNumChannels;
  if (channels == 0) {
    return;
  }
  if (channels == 1) {
    mSamples.resize(2 * wav.mNumSamples);
    for (u32 i = 0; i < wav.mNumSamples; ++i) {
      mSamples[2 * i] = mSamples[2 * i + 1] = wav.sample(i);
    }
    return;
  }
  if (channels == 2) {
    mSamples.resize(wav.mNumSamples);
    for (u32 i = 0; i < wav.mNumSamples; ++i) {
      mSamples[i] = wav.sample(i);
    }
    return;
  }
  // Division drops an incomplete last frame: 7 samples in 3 channels give 2 frames, read from
  // samples 0, 1 and 3, 4.
  u32 frames = wav.mNumSamples / channels;
  mSamples.resize(2 * frames);
  for (u32 frame = 0; frame < frames; ++frame) {
    mSamples[2 * frame] = wav.sample(frame * channels);
    mSamples[2 * frame + 1] = wav.sample(frame * channels + 1);
  }
}
