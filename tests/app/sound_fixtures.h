// Test fixtures for the sound modules: WAV files built in memory, sine tones, MP3 files
// made from them with the lame encoder, a walk over an MP3's frames, and a voice played
// to its end; random MP3 junk for the decoder.
//
//   std::string wav = wavFile(sine(4410, 1, 1000.0, 0.5, 44100), {.channels = 1});
//   std::string mp3 = encodeWithLame(wav, {"-b", "128"});   // fails the test without lame
//   std::vector<Mp3Frame> frames = mp3Frames(mp3);
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/sound_voice.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_types.h"
#include "support/child_process.h"

struct WavOptions {
  u32 channels = 2;
  u32 bitsPerSample = 16;
  u32 sampleRate = 44100;
  const char* tag = "RIFF";        // "RIFX" writes every field and sample big-endian
  const char* wave = "WAVEfmt";    // the 7 bytes at offset 8
  u32 fmtSize = 16;                // S; the fmt data is padded with zeros beyond 16
  std::string chunksBeforeData{};  // raw chunks between the fmt chunk and "data"
  bool withData = true;
  i64 dataSize = -1;  // the size field of "data"; -1: the samples' bytes
};

inline void putLe(std::string& out, u32 value, u32 bytes, bool bigEndian = false) {
  for (u32 i = 0; i < bytes; ++i) {
    u32 shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

// One raw chunk: id, little-endian size, the bytes and, for an odd size, the pad byte.
inline std::string riffChunk(const char* id, const std::string& bytes, bool pad = true) {
  std::string chunk(id, 4);
  putLe(chunk, static_cast<u32>(bytes.size()), 4);
  chunk += bytes;
  if (pad && bytes.size() % 2 == 1) {
    chunk.push_back('\0');
  }
  return chunk;
}

inline std::string wavFile(const std::vector<i16>& samples, const WavOptions& options = {}) {
  bool big = std::strcmp(options.tag, "RIFX") == 0;
  std::string data;
  for (i16 sample : samples) {
    putLe(data, static_cast<u16>(sample), 2, big);
  }
  std::string body(options.wave, 7);
  body.push_back(' ');
  putLe(body, options.fmtSize, 4, big);
  std::string fmt;
  putLe(fmt, 1, 2, big);
  putLe(fmt, options.channels, 2, big);
  putLe(fmt, options.sampleRate, 4, big);
  putLe(fmt, options.sampleRate * options.channels * options.bitsPerSample / 8, 4, big);
  putLe(fmt, options.channels * options.bitsPerSample / 8, 2, big);
  putLe(fmt, options.bitsPerSample, 2, big);
  // A size field too large to be true gets no data behind it.
  if (options.fmtSize > 16 && options.fmtSize <= 256) {
    fmt.resize(options.fmtSize, '\0');
  }
  body += fmt;
  if (options.fmtSize % 2 == 1 && options.fmtSize <= 256) {
    body.push_back('\0');
  }
  body += options.chunksBeforeData;
  if (options.withData) {
    body += "data";
    putLe(body, options.dataSize < 0 ? static_cast<u32>(data.size()) : static_cast<u32>(options.dataSize), 4,
          big);
    body += data;
  }
  std::string file(options.tag, 4);
  putLe(file, static_cast<u32>(body.size()), 4, big);
  return file + body;
}

// frames of a sine of frequency Hz at amplitude (1.0: full scale) on the channels whose
// bit is set in channelMask, 0 on the others.
inline std::vector<i16> sine(u32 frames, u32 channels, double frequency, double amplitude, u32 rate,
                             u32 channelMask = ~0u) {
  std::vector<i16> samples;
  for (u32 frame = 0; frame < frames; ++frame) {
    double value = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * frame / rate);
    for (u32 channel = 0; channel < channels; ++channel) {
      samples.push_back((channelMask >> channel) & 1 ? static_cast<i16>(std::lround(value)) : 0);
    }
  }
  return samples;
}

// count samples that rise by one from start and wrap around before they grow too loud;
// from the default start none is 0, so silence and sound are told apart.
inline std::vector<i16> ramp(u32 count, i16 start = 1) {
  std::vector<i16> samples;
  for (u32 i = 0; i < count; ++i) {
    samples.push_back(static_cast<i16>(start + static_cast<i16>(i % 20000)));
  }
  return samples;
}

inline QoCbuf bytesOf(const std::string& text) {
  QoCbuf buffer(static_cast<u32>(text.size()));
  buffer.write(text.data(), static_cast<u32>(text.size()));
  return buffer;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string lamePath() {
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin";
  size_t start = 0;
  while (start <= directories.size()) {
    size_t end = directories.find(':', start);
    std::string candidate = directories.substr(start, end - start) + "/lame";
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return "";
}

// The MP3 that lame makes of wav with the given options; empty, after a test failure,
// when lame is missing or fails.
inline std::string encodeWithLame(const std::string& wav, const std::vector<std::string>& options) {
  std::string lame = lamePath();
  if (lame.empty()) {
    ADD_FAILURE() << "the lame encoder is not installed (scripts/install-deps.sh installs it)";
    return "";
  }
  TempDir dir;
  writeFile(dir.file("in.wav"), wav);
  std::vector<std::string> words = {lame, "--quiet"};
  words.insert(words.end(), options.begin(), options.end());
  words.push_back(dir.file("in.wav"));
  words.push_back(dir.file("out.mp3"));
  ChildOptions childOptions;
  childOptions.errFile = dir.file("lame.err");
  ChildProcess child(words, childOptions);
  int status = child.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "lame failed: " << readWholeFile(dir.file("lame.err"));
    return "";
  }
  return readWholeFile(dir.file("out.mp3"));
}

struct Mp3Frame {
  u32 offset;
  u32 length;
  u32 samplesPerChannel;
};

// The MPEG-1 and MPEG-2 layer III frames of an MP3, after an ID3v2 tag when it has one.
inline std::vector<Mp3Frame> mp3Frames(const std::string& mp3) {
  static const u32 kBitratesV1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const u32 kBitratesV2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static const u32 kRatesV1[4] = {44100, 48000, 32000, 0};
  const u8* bytes = reinterpret_cast<const u8*>(mp3.data());
  size_t at = 0;
  if (mp3.size() >= 10 && mp3.compare(0, 3, "ID3") == 0) {
    at =
        10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
  }
  std::vector<Mp3Frame> frames;
  while (at + 4 <= mp3.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xE0) == 0xE0) {
    bool mpeg1 = (bytes[at + 1] & 0x08) != 0;
    u32 bitrate = (mpeg1 ? kBitratesV1 : kBitratesV2)[bytes[at + 2] >> 4];
    u32 rate = kRatesV1[(bytes[at + 2] >> 2) & 3] / (mpeg1 ? 1 : 2);
    u32 padding = (bytes[at + 2] >> 1) & 1;
    if (bitrate == 0 || rate == 0) {
      break;
    }
    u32 length = (mpeg1 ? 144000 : 72000) * bitrate / rate + padding;
    frames.push_back({static_cast<u32>(at), length, mpeg1 ? 1152u : 576u});
    at += length;
  }
  return frames;
}

// Headers of real layer III frames and the length of their frames: 128 and 320 kbit/s
// at 44100 Hz, 64 kbit/s at 24000 Hz (MPEG-2), and 32 kbit/s with a CRC.
struct Mp3Header {
  std::string bytes;
  u32 frameLength;
};
inline const Mp3Header kMp3Headers[] = {
    {std::string("\xFF\xFB\x90\x64", 4), 417},
    {std::string("\xFF\xFB\xE0\xC4", 4), 1044},
    {std::string("\xFF\xF3\x84\x00", 4), 192},
    {std::string("\xFF\xFA\x10\x00", 4), 104},
};

// Random bytes; with chained, each header stands where the frame before it ends, so the
// decoder stays in sync and decodes the random bodies; otherwise sync words and headers
// lie scattered every few hundred bytes.
inline std::string randomMp3(u32 seed, bool chained) {
  std::mt19937 random(seed);
  std::string file(48 * 1024, '\0');
  for (char& byte : file) {
    byte = static_cast<char>(random());
  }
  size_t at = random() % 64;
  while (at + 4 <= file.size()) {
    const Mp3Header& header = kMp3Headers[random() % 4];
    if (chained || random() % 2 == 0) {
      file.replace(at, 4, header.bytes);
    } else {
      file[at] = '\xFF';
      file[at + 1] = static_cast<char>(0xE0 | (random() & 0x1F));
    }
    at += chained ? header.frameLength : 96 + random() % 640;
  }
  return file;
}

// Every buffer of frames frames that voice mixes until it finishes, each mixed only once
// its decoder has a full buffer ready (or has ended), so that the output of an MP3 voice
// does not depend on the decoder's pace.
inline std::vector<float> playVoiceToEnd(SoundVoice& voice, u32 frames = 256) {
  std::vector<float> output;
  for (;;) {
    while (!voice.decoderFinished() && voice.ringCount() < 2 * frames) {
      qoYield();
    }
    std::vector<float> buffer(2 * frames, 0.0f);
    SoundVoice::MixResult result = voice.mix(buffer.data(), frames);
    output.insert(output.end(), buffer.begin(), buffer.end());
    if (result == SoundVoice::kFinished) {
      return output;
    }
  }
}
