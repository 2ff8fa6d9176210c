#include "app/sound_voice.h"

#include <mad.h>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_sleep.h"

namespace {

// Clamping after every addition makes the order of voices matter: 0.8 + 0.5 gives 1.0, and adding
// -0.4 then leaves 0.6, not 0.9.
float clampSample(float value) {
  return value > 1.0f ? 1.0f : (value < -1.0f ? -1.0f : value);
}

}  // namespace

// The decoder's side of a voice: libmad's callbacks, whose data is the voice, and the
// decode thread's body.
class SoundVoiceDecoding {
 public:
  // The first input call hands libmad the whole file with its zero guard bytes; every
  // later one stops the decoder, which so ends at the end of the file.
  static mad_flow input(void* data, mad_stream* stream);
  static mad_flow output(void* data, const mad_header* header, mad_pcm* pcm);
  static mad_flow error(void* data, mad_stream* stream, mad_frame* frame);
  // Runs the synchronous decoder to its end; 0.
  static u32 decodeThread(void* argument);

 private:
  // One frame of pcm.length samples per channel; MAD_FLOW_STOP once the voice is
  // cancelled.
  static mad_flow onDecodedFrame(SoundVoice& voice, const mad_pcm& pcm);
  static mad_flow onDecodeError(const mad_stream& stream);
};

SoundVoice::SoundVoice(const Sound& sound, u32 delayFrames) : mSound(sound), mDelay(delayFrames) {
  if (!sound.mIsMp3) {
    return;
  }
  mDecoder = std::make_unique<mad_decoder>();
  mad_decoder_init(mDecoder.get(), this, SoundVoiceDecoding::input, nullptr, nullptr,
                   SoundVoiceDecoding::output, SoundVoiceDecoding::error, nullptr);
  QoLockScope scope(mThreadLock);
  if (!mThread.start(SoundVoiceDecoding::decodeThread, this)) {
    mDecoderFinished.store(true, std::memory_order_release);
  }
}

SoundVoice::~SoundVoice() {
  mCancel.store(1);
  if (!mSound.mIsMp3) {
    return;
  }
  {
    QoLockScope scope(mThreadLock);
    mThread.join();
  }
  mad_decoder_finish(mDecoder.get());
}

SoundVoice::MixResult SoundVoice::mix(float* output, u32 frames) {
  if (mDelay != 0) {
    // Delays end on buffer borders: with 256 frames a buffer, 22000 falls to 240 after 85 calls,
    // the 86th makes it 0 and still adds nothing, so sound starts at frame 22016.
    mDelay = mDelay > frames ? mDelay - frames : 0;
    return kGoesOn;
  }
  return mSound.mIsMp3 ? mixMp3(output, frames) : mixWav(output, frames);
}

SoundVoice::MixResult SoundVoice::mixWav(float* output, u32 frames) {
  const i16* samples = mSound.mSamples.data() + mPosition;
  u32 count = mSound.mSamples.count();
  u32 wanted = 2 * frames;
  // The u64 sum cannot wrap. A sound that ends exactly with the buffer finishes now: position 512,
  // wanted 512 and count 1024 mix 512 samples and give kFinished.
  bool more = u64{mPosition} + wanted < count;
  u32 mixed = more ? wanted : count - mPosition;
  for (u32 i = 0; i < mixed; ++i) {
    output[i] = clampSample(output[i] + static_cast<float>(samples[i]) * kWavScale);
  }
  mPosition += mixed;
  return more ? kGoesOn : kFinished;
}

SoundVoice::MixResult SoundVoice::mixMp3(float* output, u32 frames) {
  bool taken = qoLockIfUsed(mRingLock);
  // Read before the ring: every sample the decoder pushed is in the ring once it ended.
  bool ended = decoderFinished();
  u32 held = mRing.count();
  u32 wanted = 2 * frames;
  if (held >= wanted) {
    takeFromRing(output, wanted);
    qoUnlockIfTaken(mRingLock, taken);
    return kGoesOn;
  }
  if (held == 0 && mTaken == 0 && !ended) {
    qoUnlockIfTaken(mRingLock, taken);
    return kGoesOn;
  }
  takeFromRing(output, held & ~1u);
  qoUnlockIfTaken(mRingLock, taken);
  return ended ? kFinished : kGoesOn;
}

void SoundVoice::takeFromRing(float* output, u32 count) {
  float sample = 0.0f;
  for (u32 i = 0; i < count; ++i) {
    mRing.pop(sample);
    output[i] = clampSample(output[i] + sample);
  }
  mTaken += count;
}

u32 SoundVoice::ringCount() {
  QoLockScope scope(mRingLock);
  return mRing.count();
}

mad_flow SoundVoiceDecoding::onDecodedFrame(SoundVoice& voice, const mad_pcm& pcm) {
  // A cancelled decoder that is behind would otherwise decode on until its next wait.
  if (voice.mCancel.load() != 0) {
    return MAD_FLOW_STOP;
  }
  u32 length = pcm.length;
  bool taken = qoLockIfUsed(voice.mRingLock);
  while (voice.mRing.count() > SoundVoice::kPaceFrames * length) {
    qoUnlockIfTaken(voice.mRingLock, taken);
    qoSleepMsec(1);
    if (voice.mCancel.load() != 0) {
      return MAD_FLOW_STOP;
    }
    taken = qoLockIfUsed(voice.mRingLock);
  }
  for (u32 i = 0; i < length; ++i) {
    float value = static_cast<float>(pcm.samples[0][i] * SoundVoice::kMadScale);
    voice.mRing.push(value);
    voice.mRing.push(value);
  }
  qoUnlockIfTaken(voice.mRingLock, taken);
  return MAD_FLOW_CONTINUE;
}

mad_flow SoundVoiceDecoding::onDecodeError(const mad_stream& stream) {
  if (stream.error == MAD_ERROR_LOSTSYNC) {
    return MAD_FLOW_CONTINUE;
  }
  // One write, so the line reaches qoErr whole beside the other threads' lines.
  QoCbuf line;
  line << "Decoding error: " << static_cast<u32>(stream.error) << " (" << mad_stream_errorstr(&stream)
       << ") at byte offset " << static_cast<u64>(stream.this_frame - stream.buffer) << "\n";
  qoErr << line;
  return MAD_FLOW_CONTINUE;
}

mad_flow SoundVoiceDecoding::input(void* data, mad_stream* stream) {
  SoundVoice* voice = static_cast<SoundVoice*>(data);
  if (voice->mInputGiven) {
    return MAD_FLOW_STOP;
  }
  voice->mInputGiven = 1;
  const QoCbuf& raw = voice->mSound.mRaw;
  mad_stream_buffer(stream, reinterpret_cast<const unsigned char*>(raw.buffer()),
                    raw.cursor() + Sound::kMp3Guard);
  return MAD_FLOW_CONTINUE;
}

mad_flow SoundVoiceDecoding::output(void* data, const mad_header*, mad_pcm* pcm) {
  return onDecodedFrame(*static_cast<SoundVoice*>(data), *pcm);
}

mad_flow SoundVoiceDecoding::error(void*, mad_stream* stream, mad_frame*) {
  return onDecodeError(*stream);
}

u32 SoundVoiceDecoding::decodeThread(void* argument) {
  SoundVoice* voice = static_cast<SoundVoice*>(argument);
  mad_decoder_run(voice->mDecoder.get(), MAD_DECODER_MODE_SYNC);
  voice->mDecoderFinished.store(true, std::memory_order_release);
  return 0;
}
