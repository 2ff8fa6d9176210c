// The audio output calls of the sound player, through one table of the nine PortAudio
// operations it uses, so that tests can stand a fake device in for the library.
//
//   soundAudio = fakeAudio;            // a test's own table
//   ...
//   soundAudio = soundPortAudio;       // back to the real library
//
// The table is read on the main thread when a call is made; swap it only while no
// player is initialised.
//
// The player's own side of the library: the player's source, and the tests and benchmarks
// that stand in a device, include it; nothing else does, so PortAudio's header reaches no
// other part of the program.
#pragma once

#include <portaudio.h>

struct SoundAudio {
  PaError (*initialize)();
  PaError (*terminate)();
  PaDeviceIndex (*getDefaultOutputDevice)();
  const PaDeviceInfo* (*getDeviceInfo)(PaDeviceIndex device);
  PaError (*openStream)(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                        double sampleRate, unsigned long framesPerBuffer, PaStreamFlags flags,
                        PaStreamCallback* callback, void* userData);
  PaError (*startStream)(PaStream* stream);
  PaError (*stopStream)(PaStream* stream);
  PaError (*closeStream)(PaStream* stream);
  const char* (*getErrorText)(PaError error);
};

// The real library. Its initialize first silences the probing noise that the ALSA and
// JACK back ends write on standard error (sound_backend_quiet.h), then calls
// Pa_Initialize.
extern const SoundAudio soundPortAudio;

// The table in use; soundPortAudio unless a test replaced it.
extern SoundAudio soundAudio;
