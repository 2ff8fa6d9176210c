// FakeAudio: a stand-in audio device behind the sound player's table of PortAudio calls.
// It logs every call, fails the calls it is told to fail, remembers the arguments of the
// last stream opened, and plays nothing by itself: the test pumps the stream callback
// buffer by buffer and gets the samples the player mixed.
//
//   FakeAudio audio;                       // installed until the end of the scope
//   player.init(QoSymbol(dir));
//   player.play(QoSymbol("a.wav"), 0);
//   EXPECT_EQ(audio.calls(), (std::vector<std::string>{"Initialize", "GetDefaultOutputDevice", ...}));
//   std::vector<float> out = audio.pumpUntilComplete();
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/sound_audio.h"
#include "libs/runtime/qo_types.h"

class FakeAudio {
 public:
  PaError mInitializeError = paNoError;
  PaDeviceIndex mDefaultDevice = 3;
  PaDeviceInfo mDeviceInfo{};
  PaError mOpenError = paNoError;
  PaError mStartError = paNoError;
  PaError mStopError = paNoError;

  // The arguments of the last successful open.
  bool mHadInput = false;
  PaStreamParameters mOutput{};
  double mSampleRate = 0.0;
  unsigned long mFramesPerBuffer = 0;
  PaStreamFlags mFlags = 0;

  FakeAudio() : mSaved(soundAudio) {
    sCurrent = this;
    mDeviceInfo.defaultLowOutputLatency = 0.0087;
    soundAudio = SoundAudio{initialize,  terminate,  defaultOutputDevice, deviceInfo,     openStream,
                            startStream, stopStream, closeStream,         Pa_GetErrorText};
  }
  ~FakeAudio() {
    soundAudio = mSaved;
    sCurrent = nullptr;
  }
  FakeAudio(const FakeAudio&) = delete;
  FakeAudio& operator=(const FakeAudio&) = delete;

  // The calls so far, by name without "Pa_"; clearCalls forgets them.
  const std::vector<std::string>& calls() const { return mCalls; }
  void clearCalls() { mCalls.clear(); }
  bool isStreamOpen() const { return mOpen; }
  bool isStreamStarted() const { return mStarted; }

  // Runs the callback of the started stream for one buffer; the callback's result.
  int pump(std::vector<float>& output) {
    std::vector<float> buffer(2 * mFramesPerBuffer, 12345.0f);
    int result = mCallback(nullptr, buffer.data(), mFramesPerBuffer, nullptr, 0, mUserData);
    output.insert(output.end(), buffer.begin(), buffer.end());
    ++mBuffers;
    if (result == paComplete) {
      mStarted = false;
    }
    return result;
  }

  // Runs the callback until it completes (at most maxBuffers sounding buffers); every
  // sample mixed. An MP3 voice's decoder runs on its own thread, and on a loaded machine
  // or under memcheck the callback outruns it and mixes silence: such a buffer gives the
  // decoder a moment and is not counted, within a generous limit of wall time.
  std::vector<float> pumpUntilComplete(u32 maxBuffers = 100000) {
    std::vector<float> output;
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (u32 i = 0; i < maxBuffers && mStarted && std::chrono::steady_clock::now() < giveUp;) {
      size_t start = output.size();
      pump(output);
      if (std::all_of(output.begin() + start, output.end(), [](float s) { return s == 0.0f; })) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      } else {
        ++i;
      }
    }
    return output;
  }

  // The buffers pumped since the stream started.
  u32 buffers() const { return mBuffers; }

 private:
  static FakeAudio& self() { return *sCurrent; }

  static PaError initialize() {
    self().mCalls.push_back("Initialize");
    self().mInitialized = self().mInitializeError == paNoError;
    return self().mInitializeError;
  }
  static PaError terminate() {
    self().mCalls.push_back("Terminate");
    self().mOpen = self().mStarted = false;
    self().mInitialized = false;
    return paNoError;
  }
  static PaDeviceIndex defaultOutputDevice() {
    self().mCalls.push_back("GetDefaultOutputDevice");
    return self().mDefaultDevice;
  }
  static const PaDeviceInfo* deviceInfo(PaDeviceIndex) {
    self().mCalls.push_back("GetDeviceInfo");
    return &self().mDeviceInfo;
  }
  static PaError openStream(PaStream** stream, const PaStreamParameters* input,
                            const PaStreamParameters* output, double sampleRate,
                            unsigned long framesPerBuffer, PaStreamFlags flags, PaStreamCallback* callback,
                            void* userData) {
    FakeAudio& audio = self();
    audio.mCalls.push_back("OpenStream");
    if (!audio.mInitialized) {
      return paNotInitialized;
    }
    if (output->device == paNoDevice) {
      return paInvalidDevice;
    }
    if (audio.mOpenError != paNoError) {
      return audio.mOpenError;
    }
    audio.mHadInput = input != nullptr;
    audio.mOutput = *output;
    audio.mSampleRate = sampleRate;
    audio.mFramesPerBuffer = framesPerBuffer;
    audio.mFlags = flags;
    audio.mCallback = callback;
    audio.mUserData = userData;
    audio.mOpen = true;
    *stream = &audio.mStreamHandle;
    return paNoError;
  }
  static PaError startStream(PaStream* stream) {
    FakeAudio& audio = self();
    audio.mCalls.push_back("StartStream");
    if (stream != &audio.mStreamHandle || !audio.mOpen) {
      return paBadStreamPtr;
    }
    if (audio.mStartError != paNoError) {
      return audio.mStartError;
    }
    audio.mStarted = true;
    audio.mBuffers = 0;
    return paNoError;
  }
  static PaError stopStream(PaStream* stream) {
    FakeAudio& audio = self();
    audio.mCalls.push_back("StopStream");
    if (stream != &audio.mStreamHandle || !audio.mOpen) {
      return paBadStreamPtr;
    }
    audio.mStarted = false;
    return audio.mStopError;
  }
  static PaError closeStream(PaStream* stream) {
    FakeAudio& audio = self();
    audio.mCalls.push_back("CloseStream");
    if (stream != &audio.mStreamHandle || !audio.mOpen) {
      return paBadStreamPtr;
    }
    audio.mOpen = audio.mStarted = false;
    return paNoError;
  }

  static inline FakeAudio* sCurrent = nullptr;
  SoundAudio mSaved;
  std::vector<std::string> mCalls;
  bool mInitialized = false;
  bool mOpen = false;
  bool mStarted = false;
  u32 mBuffers = 0;
  int mStreamHandle = 0;
  PaStreamCallback* mCallback = nullptr;
  void* mUserData = nullptr;
};
