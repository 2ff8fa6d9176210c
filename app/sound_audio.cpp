#include "app/sound_audio.h"

#include "app/sound_backend_quiet.h"

namespace {

PaError initializeQuietly() {
  soundQuietBackends();
  return Pa_Initialize();
}

}  // namespace

const SoundAudio soundPortAudio = {
    initializeQuietly, Pa_Terminate,     Pa_GetDefaultOutputDevice, Pa_GetDeviceInfo, Pa_OpenStream,
    Pa_StartStream,    Pa_StopStream,    Pa_CloseStream,            Pa_GetErrorText,
};

SoundAudio soundAudio = soundPortAudio;
