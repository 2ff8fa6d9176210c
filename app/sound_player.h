// SoundPlayer: plays sample files (WAV and MP3) from the data directory on the default
// audio output, several at once, each after a start delay.
//
//   SoundPlayer player;
//   player.init(QoSymbol("/data"));             // false: no sound, but the program goes on
//   player.play(QoSymbol("mybot/hello.wav"), 500);
//   ...
//   player.shutdown();                          // or the destructor
//
// Output is one PortAudio stream (through the sound_audio.h table) of interleaved
// stereo 32-bit floats at 44100 Hz, 256 frames per buffer, whose callback mixes every
// playing voice. A stream is opened and started when a voice starts while none plays,
// and finishes by itself after the buffer in which the last voice ended; its handle
// stays until the next playing period stops and closes it, or until shutdown.
// Sounds are read once and cached for the rest of the run.
//
// Threads and locks: init, play and shutdown run on the main thread, mix on PortAudio's
// stream thread, and each MP3 voice has a decode thread. The lock "sndf" guards the
// cache, the voice list and the stream; play holds it for the whole request (the file
// read and the WAV conversion included), mix for every buffer. "sndf" is taken before a
// voice's own locks, and a decode thread never takes it, so the mixer may destroy a
// voice (joining its decode thread) while holding it.
//
// PortAudio stays out of this header: the player reaches it through sound_audio.h, which
// only the player's source and the tests' fake device include.
#pragma once

#include <memory>

#include "app/sound_data.h"
#include "app/sound_directory.h"
#include "app/sound_voice.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree_map.h"

struct PaStreamParameters;

class SoundPlayer {
 public:
  static constexpr double kSampleRate = 44100.0;  // sample files are never resampled
  static constexpr u32 kFramesPerBuffer = 256;
  static constexpr u32 kChannels = 2;
  static constexpr u32 kCacheCapacity = 32;
  // The callback's results: PortAudio's paContinue and paComplete.
  static constexpr int kContinue = 0;
  static constexpr int kComplete = 1;

  // Empty cache and voice list, no stream, no sound directory, not initialised.
  SoundPlayer();
  // Shuts the player down when it is initialised.
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Reads sounds from dataDirectory from now on, raises the lock-user count, and
  // initialises the audio library and the output parameters for the default output
  // device. False, after "Error Initializing Audio: N, text\n" or "Error getting output
  // device\n" on qoErr, when there is no usable output: the player stays initialised
  // and every later play fails at opening the stream.
  bool init(QoSymbol dataDirectory);

  // Plays sample (a path relative to the data directory) after delayMs milliseconds.
  // True when the voice was added and, where it was the only one, a fresh stream was
  // opened and started. False, with one line on qoErr, when the file cannot be read
  // (nothing is cached, so a later request tries again), its extension is neither
  // exactly ".wav" nor ".mp3", or the stream cannot be opened or started (the new voice
  // is then dropped, so the next request opens a stream again).
  bool play(QoSymbol sample, u32 delayMs);

  // Terminates the audio library, destroys every voice (joining the decode threads),
  // frees the cache and the sound directory and lowers the lock-user count. True.
  // Nothing is done for a player that is not initialised.
  bool shutdown();

  // Fills output (frames stereo frames) with the voices' mix, newest voice first, each
  // addition clamped to -1.0 .. 1.0; voices that ended are destroyed. kContinue while a
  // voice waits or plays on, kComplete when none is left.
  int mix(float* output, u32 frames);

  bool isInitialised() const { return mInitialised; }
  // The voices playing or waiting, counted under "sndf".
  u32 voiceCount();
  // The output parameters that streams are opened with.
  const PaStreamParameters& outputParameters() const;

 private:
  // The cached sound of sample, read and converted when it is not cached yet; null after
  // the error line when it cannot be read or its type is unknown. "sndf" is held.
  Sound* findOrLoad(QoSymbol sample);
  // Stops and closes the last period's stream, then opens and starts a new one; false
  // after the error line. "sndf" is held.
  bool startNewStream(QoSymbol sample);

  std::unique_ptr<SoundDirectory> mSoundDirectory;
  QoTreeValueMap<Sound*> mCache;
  QoOwnedVector<SoundVoice> mVoices;
  QoMutex mLock;
  void* mStream = nullptr;  // PortAudio's PaStream, which is void
  std::unique_ptr<PaStreamParameters> mOutput;
  bool mInitialised = false;
};
