/*
 * Swaps in empty functions for the libraries' reporting hooks; JACK's setters are looked up by
 * name among the symbols already loaded, so a process without them skips that step.
 */
#include "app/sound_backend_quiet.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

namespace {

void ignoreAlsa(const char*, int, const char*, int, const char*, ...) {}

void ignoreJack(const char*) {}

using JackReporterSetter = void (*)(void (*)(const char*));

void quietJack(const char* setterName) {
  void* setter = dlsym(RTLD_DEFAULT, setterName);
  if (setter != nullptr) {
    reinterpret_cast<JackReporterSetter>(setter)(ignoreJack);
  }
}

}  // namespace

void soundQuietBackends() {
  snd_lib_error_set_handler(ignoreAlsa);
  quietJack("jack_set_error_function");
  quietJack("jack_set_info_function");
}
