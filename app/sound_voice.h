// SoundVoice: one playing instance of a Sound, and the MP3 decoding behind it.
//
// A voice waits out its start delay, then gives the mixer its samples buffer by buffer:
// a WAV voice straight from the cached Sound, an MP3 voice from a ring of float samples
// that its own decode thread fills with libmad's synchronous decoder.
//
//   SoundVoice voice(sound, 500 * SoundVoice::kFramesPerMillisecond);
//   while (voice.mix(buffer, 256) == SoundVoice::kGoesOn) ...
//
// The decode thread runs at most a few frames ahead of the mixer: while the ring holds
// more than kPaceFrames frames' worth of samples it waits in steps of 1 ms. The ring is
// the only data the decode thread shares with the mixer; both hold the ring lock while
// they touch it, and the decode thread takes no other lock of ours. Destroying a voice
// cancels and joins its decode thread, which stops at its next frame.
//
// Each decoded frame is paced, then each sample of its first channel is pushed twice
// (left, right) as a float, unclipped; a cancelled voice stops its decoder at the next
// frame. Lost sync (tags, junk between frames) passes in silence; any other decoding
// error writes "Decoding error: N (text) at byte offset O\n" on qoErr, and decoding goes
// on. libmad stays out of this header: its callbacks and the decode thread are in
// sound_voice.cpp.
#pragma once

#include <atomic>
#include <memory>

#include "app/sound_data.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_ring.h"
#include "libs/runtime/qo_thread.h"
#include "libs/runtime/qo_types.h"

struct mad_decoder;

class SoundVoice {
 public:
  // Delays are given in milliseconds and counted in frames of the 44100 Hz output:
  // 44 frames per millisecond, so 500 ms wait 22000 frames (0.23 % short of 22050).
  static constexpr u32 kFramesPerMillisecond = 44;
  // A 16-bit WAV sample s plays as s / 32768.
  static constexpr float kWavScale = 1.0f / 32768.0f;
  // libmad's fixed-point 1.0 is 2^28 (MAD_F_ONE).
  static constexpr double kMadScale = 1.0 / 268435456.0;
  // The decoder waits while the ring holds more than this many times the samples per
  // channel of the frame it is about to add.
  static constexpr u32 kPaceFrames = 8;

  enum MixResult { kGoesOn, kFinished };

  // A voice of sound (which must outlive it) that starts after delayFrames frames. An
  // MP3 voice starts its decode thread at once.
  SoundVoice(const Sound& sound, u32 delayFrames);
  // Cancels the decoder, joins its thread and frees the decoder.
  ~SoundVoice();
  SoundVoice(const SoundVoice&) = delete;
  SoundVoice& operator=(const SoundVoice&) = delete;

  // Adds the voice's next frames (stereo, 2 * frames floats) to output, each sum clamped
  // to -1.0 .. 1.0. kGoesOn while the voice waits or plays on; kFinished when its
  // samples ran out in this buffer (whatever was left is mixed into its start), after
  // which the voice is to be destroyed.
  //  - Waiting: a delay that is not 0 is lowered by frames (to 0 at least), nothing added.
  //  - WAV: a full buffer while more samples follow it, else the rest and kFinished.
  //  - MP3: a full buffer when the ring holds one. Before the decoder's first frame
  //    nothing is added. A short ring is mixed as it is; the voice finishes then only
  //    when its decoder has ended, so a decoder that is merely behind is not cut short,
  //    and one that ended without a frame (a corrupt file) ends the voice too.
  MixResult mix(float* output, u32 frames);

  u32 delay() const { return mDelay; }
  // The next WAV sample to mix.
  u32 position() const { return mPosition; }
  // The ring samples the mixer has taken so far.
  u32 taken() const { return mTaken; }
  // The samples waiting in the ring, read under the ring lock.
  u32 ringCount();
  // True once the decoder has returned (or could not be started).
  bool decoderFinished() const { return mDecoderFinished.load(std::memory_order_acquire); }

 private:
  // The libmad callbacks and the decode thread's body.
  friend class SoundVoiceDecoding;

  MixResult mixWav(float* output, u32 frames);
  MixResult mixMp3(float* output, u32 frames);
  // Moves count samples from the ring into the start of output; the ring lock is held.
  void takeFromRing(float* output, u32 count);

  const Sound& mSound;
  u32 mDelay;
  u32 mPosition = 0;

  std::unique_ptr<mad_decoder> mDecoder;  // MP3 voices only
  QoThread mThread;
  u8 mInputGiven = 0;
  QoRing<float> mRing;
  QoMutex mRingLock;
  QoMutex mThreadLock;
  u32 mTaken = 0;
  std::atomic<u8> mCancel{0};
  std::atomic<bool> mDecoderFinished{false};
};
