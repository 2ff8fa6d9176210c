#include "app/sound_audio.h"

#include "app/sound_backend_quiet.h"

namespace {

PaError initializeQuietly() {
  soundQuietBackends();
  return Pa_Initialize();
}

}  // namespace

const SoundAudio soundPortAudio = {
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

SoundAudio soundAudio = soundPortAudio;
