// The modes that a program built into corvane-serve adds to it, so that an embedding of
// the server (the web UI) runs under the same process handling, configuration reading
// and close signals without the server knowing it:
//
//   corvane-serve --webui [--drive KEY:SERIAL]... CONFIG.dl
//
// A mode registers itself from a static initialiser of a source file that only
// corvane-serve's build compiles in. Its start builds and starts the server its own
// way; corvane-serve then reports the listening sockets, waits for a close request and
// calls its stop, which shuts the server down and frees it.
#pragma once

#include "libs/datalang/dl_atom.h"

class WbsWebServer;

struct CorvaneServeMode {
  // The first argument that selects the mode, such as "--webui".
  const char* option;
  // The mode's own options for the usage line, such as " [--drive KEY:SERIAL]...".
  const char* usage;
  // One option of the mode and its value, before the start; false: not the mode's, or a
  // bad value (the reason on qoErr).
  bool (*takeOption)(const char* option, const char* value);
  // Builds and starts the server of config; it stays owned by the mode.
  WbsWebServer* (*start)(DlAtom config);
  // Shuts the server of start down and frees it.
  void (*stop)();
};

// Adds mode (not copied; static storage) to corvane-serve's modes.
void corvaneServeAddMode(const CorvaneServeMode* mode);
