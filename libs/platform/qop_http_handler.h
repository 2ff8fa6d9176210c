// The desktop's default program for web addresses, as the freedesktop.org rules give
// it: the first "x-scheme-handler/http" entry of a "[Default Applications]" section in
// the mimeapps.list files, looked up in this order:
//
//   $XDG_CONFIG_HOME/mimeapps.list              (default ~/.config)
//   <each of $XDG_CONFIG_DIRS>/mimeapps.list    (default /etc/xdg)
//   $XDG_DATA_HOME/applications/mimeapps.list   (default ~/.local/share)
//   <each of $XDG_DATA_DIRS>/applications/mimeapps.list (default /usr/local/share, /usr/share)
//
// An entry is a ";"-separated list of desktop file names; the first one that is found in
// an "applications" folder of $XDG_DATA_HOME or $XDG_DATA_DIRS and whose "[Desktop Entry]"
// has an "Exec" key gives the answer: that key's value, as the file writes it.
//
//   char command[QOP_HTTP_HANDLER_COMMAND_SIZE];
//   if (qopReadHttpHandlerCommand(command, sizeof command)) ... "firefox %u" ...
//
// The files are the user's: a relative folder in a variable is ignored, as the rules
// say; a desktop file name holding "/" or not ending in ".desktop" is passed over; only
// regular files of at most 64 KiB are read, and a longer value is cut to the buffer.
// Safe on any thread.
#pragma once

#include "libs/platform/qop_types.h"

// The room the command gets, terminator included.
inline constexpr u32 QOP_HTTP_HANDLER_COMMAND_SIZE = 1080;

// Copies the default handler's Exec value into buffer (NUL-terminated, cut to size - 1
// bytes) and returns true; false with buffer empty when no handler is found.
bool qopReadHttpHandlerCommand(char* buffer, u32 size);
