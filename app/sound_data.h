// Sound data: a sample file's bytes turned into what the mixer plays.
//
// A WAV file is parsed once (SndWav) and converted to interleaved 16-bit stereo samples
// that the mixer reads directly; an MP3 file is kept as read and decoded anew by every
// voice that plays it (sound_voice.h). Sample rates are never converted: every file
// plays at the output rate of 44100 Hz.
//
//   QoCbuf bytes = ...;                 // the whole file, its length at the cursor
//   Sound sound(bytes, false);          // a WAV
//   if (sound.mSamples.empty()) ...     // not usable: it plays as silence
//
// Sample files come from packs, which are outside input: every offset and chunk size of
// a WAV is checked against the bytes present, so no header reads outside the buffer.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

// The header of a WAV file as read. RIFF files are little-endian; RIFX files, which are
// big-endian throughout, are read in their own byte order.
struct SndWav {
  // The fixed part of the header ends with bitsPerSample at offset 34.
  static constexpr u32 kHeaderSize = 36;

  u32 mChunkSize = 0;      // offset 4
  u32 mSubChunkSize = 0;   // offset 16: the size of the fmt chunk's data
  u32 mAudioFormat = 0;    // offset 20 (16 bits in the file); not tested
  u32 mNumChannels = 0;    // offset 22 (16 bits)
  u32 mSampleRate = 0;     // offset 24; not used
  u32 mByteRate = 0;       // offset 28; not used
  u32 mBlockAlign = 0;     // offset 32 (16 bits); not used
  u32 mBitsPerSample = 0;  // offset 34 (16 bits)
  // The 16-bit samples of all channels that the "data" chunk holds within the bytes.
  u32 mNumSamples = 0;
  // The first sample byte (inside the parsed bytes) and its offset from the file's start.
  const u8* mData = nullptr;
  u32 mOffset = 0;
  u8 mIsBigEndian = 0;  // the file starts with "RIFX"
  u8 mIsValid = 0;      // the file can be converted

  // Fills the fields from the file's length bytes. A file is valid when it holds the
  // whole fixed header, bytes 8 to 14 are "WAVEfmt", it starts with "RIFF" or "RIFX",
  // it has 16 bits per sample and a "data" chunk follows the fmt chunk. Chunks are
  // walked in RIFF's way, each odd size followed by a pad byte.
  void parse(const u8* bytes, u32 length);

  // Sample i of the data, in the file's byte order; i must be below mNumSamples.
  i16 sample(u32 i) const;
};

// The dump: "SndWav: " and one labelled line per field.
QoStream& operator<<(QoStream& stream, const SndWav& wav);

// A sample file ready to play. Built on the main thread and read-only afterwards, so the
// mixer and every decode thread read it at once without a lock.
struct Sound {
  // libmad reads up to this many bytes past a frame; they follow the raw data as zeros
  // so that the last frame is decoded too (mad.h's MAD_BUFFER_GUARD).
  static constexpr u32 kMp3Guard = 8;

  // An MP3 keeps a copy of the bytes (the cursor's length of them, followed by
  // kMp3Guard zero bytes); a WAV is converted to interleaved stereo: mono on both
  // channels, the first two of three or more channels, nothing when it is not valid.
  Sound(const QoCbuf& bytes, bool isMp3);
  Sound(const Sound&) = delete;
  Sound& operator=(const Sound&) = delete;

  QoCbuf mRaw;             // the MP3 file (empty for a WAV)
  QoVector<i16> mSamples;  // WAV samples, left then right; the count counts both
  u8 mIsMp3;

 private:
  void convertWav(const SndWav& wav);
};
