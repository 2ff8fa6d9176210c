// Silences the sound back ends' own diagnostics. Without a sound card, ALSA writes dozens
// of lines on standard error while PortAudio probes its devices, and JACK a few more
// when no JACK server runs; none of them concern the program, whose standard error
// should carry only its own lines.
#pragma once

// Installs no-op error handlers for ALSA and, when the process has loaded it, for JACK
// (found at run time, so the program needs no JACK of its own). Call it before
// Pa_Initialize; calling it again does no harm.
void soundQuietBackends();
