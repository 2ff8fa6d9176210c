#include "app/sound_audio.h"

#include "app/sound_backend_quiet.h"

namespace {

PaError initializeQuietly() {
  soundQuietBackends();
  return Pa_Initialize();
}

}  // namespace

constexpr SoundAudio soundPortAudio = {
    .initialize = initializeQuietly,
    .terminate = Pa_Terminate,
    .getDefaultOutputDevice = Pa_GetDefaultOutputDevice,
    .getDeviceInfo = Pa_GetDeviceInfo,
    .openStream = Pa_OpenStream,
    .startStream = Pa_StartStream,
    .stopStream = Pa_StopStream,
    .closeStream = Pa_CloseStream,
    .getErrorText = Pa_GetErrorText,
};

// Constant-initialised, so that it is in place before any static initialiser runs.
constinit SoundAudio soundAudio = soundPortAudio;
