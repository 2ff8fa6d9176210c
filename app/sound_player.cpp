#include "app/sound_player.h"

#include <portaudio.h>

#include <cstring>

#include "app/sound_audio.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_file_name.h"

namespace {

// Lines are built first and written at once, so that they reach qoErr whole beside the
// decode threads' lines.
void writeLine(const QoCbuf& line) {
  qoErr << line;
}

void writeAudioError(const char* what, QoSymbol sample, PaError error) {
  QoCbuf line;
  line << what;
  if (!sample.isEmpty()) {
    line << sample << ": ";
  }
  line << static_cast<i32>(error) << ", " << soundAudio.getErrorText(error) << "\n";
  writeLine(line);
}

// The PortAudio stream callback; player is the SoundPlayer, whose mix gives the result.
int soundPlayerCallback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* player) {
  return static_cast<SoundPlayer*>(player)->mix(static_cast<float*>(output), static_cast<u32>(frames));
}

}  // namespace

static_assert(SoundPlayer::kContinue == paContinue && SoundPlayer::kComplete == paComplete);

SoundPlayer::SoundPlayer()
    : mCache(kCacheCapacity, nullptr), mLock("sndf"), mOutput(std::make_unique<PaStreamParameters>()) {
  mOutput->device = paNoDevice;
}

SoundPlayer::~SoundPlayer() {
  shutdown();
}

bool SoundPlayer::init(QoSymbol dataDirectory) {
  mSoundDirectory = std::make_unique<SoundDirectory>(dataDirectory);
  if (!mInitialised) {
    mInitialised = true;
    qoMutexAddRef();
  }
  mOutput->device = paNoDevice;
  PaError error = soundAudio.initialize();
  if (error != paNoError) {
    writeAudioError("Error Initializing Audio: ", QoSymbol(), error);
    return false;
  }
  PaDeviceIndex device = soundAudio.getDefaultOutputDevice();
  if (device == paNoDevice) {
    qoErr << "Error getting output device\n";
    return false;
  }
  const PaDeviceInfo* info = soundAudio.getDeviceInfo(device);
  mOutput->device = device;
  mOutput->channelCount = kChannels;
  mOutput->sampleFormat = paFloat32;
  mOutput->suggestedLatency = info != nullptr ? info->defaultLowOutputLatency : 0.0;
  mOutput->hostApiSpecificStreamInfo = nullptr;
  return true;
}

const PaStreamParameters& SoundPlayer::outputParameters() const {
  return *mOutput;
}

bool SoundPlayer::play(QoSymbol sample, u32 delayMs) {
  QoCbuf line;
  line << "playing " << sample << ", delay: " << delayMs << "\n";
  writeLine(line);

  QoLockScope scope(mLock);
  Sound* sound = findOrLoad(sample);
  if (sound == nullptr) {
    return false;
  }
  u64 delay = u64{delayMs} * SoundVoice::kFramesPerMillisecond;
  mVoices.push_back(
      std::make_unique<SoundVoice>(*sound, delay > QO_NONE ? QO_NONE : static_cast<u32>(delay)));
  if (mVoices.count() == 1 && !startNewStream(sample)) {
    // Left in the list, the voice would keep every later request from opening a stream.
    mVoices.erase(0);
    return false;
  }
  return true;
}

// Called with mLock held. A failed load is not cached, so the next request for the sample tries
// the file again.
Sound* SoundPlayer::findOrLoad(QoSymbol sample) {
  Sound* cached = mCache.valueOf(sample.id());
  if (cached != nullptr) {
    return cached;
  }
  QoCbuf bytes;
  if (mSoundDirectory == nullptr || !mSoundDirectory->readFile(bytes, sample)) {
    QoCbuf line;
    line << "Error reading file: " << sample << ", "
         << (mSoundDirectory != nullptr ? mSoundDirectory->errorText() : "Bad path") << "\n";
    writeLine(line);
    return nullptr;
  }
  QoSymbol extension = qouExtension(sample);
  bool isMp3 = extension == QoSymbol(".mp3");
  if (!isMp3 && extension != QoSymbol(".wav")) {
    QoCbuf line;
    line << "Unrecognized audio file type: " << sample << "\n";
    writeLine(line);
    return nullptr;
  }
  Sound* sound = new Sound(bytes, isMp3);
  mCache.set(sample.id(), sound);
  return sound;
}

bool SoundPlayer::startNewStream(QoSymbol sample) {
  if (mStream != nullptr) {
    PaError error = soundAudio.stopStream(mStream);
    if (error != paNoError) {
      writeAudioError("Error stoppping stream: ", QoSymbol(), error);
    }
    soundAudio.closeStream(mStream);
    mStream = nullptr;
  }
  PaStream* stream = nullptr;
  PaError error = soundAudio.openStream(&stream, nullptr, mOutput.get(), kSampleRate, kFramesPerBuffer,
                                        paNoFlag, soundPlayerCallback, this);
  if (error != paNoError) {
    writeAudioError("Error opening stream: ", sample, error);
    return false;
  }
  error = soundAudio.startStream(stream);
  if (error != paNoError) {
    writeAudioError("Error starting stream: ", sample, error);
    soundAudio.closeStream(stream);
    return false;
  }
  mStream = stream;
  return true;
}

int SoundPlayer::mix(float* output, u32 frames) {
  bool taken = qoLockIfUsed(mLock);
  std::memset(output, 0, sizeof(float) * kChannels * frames);
  int result = kComplete;
  // Newest first: at full scale the clamp after each addition makes the order audible.
  for (u32 i = mVoices.count(); i-- > 0;) {
    if (mVoices[i]->mix(output, frames) == SoundVoice::kGoesOn) {
      result = kContinue;
    } else {
      mVoices.erase(i);
    }
  }
  qoUnlockIfTaken(mLock, taken);
  return result;
}

u32 SoundPlayer::voiceCount() {
  QoLockScope scope(mLock);
  return mVoices.count();
}

bool SoundPlayer::shutdown() {
  if (!mInitialised) {
    return true;
  }
  soundAudio.terminate();
  mStream = nullptr;
  {
    QoLockScope scope(mLock);
    mVoices.clear();
    for (Sound* sound : mCache.values()) {
      delete sound;
    }
    mCache.clear();
    mSoundDirectory.reset();
  }
  qoMutexRelease();
  mInitialised = false;
  return true;
}
