// Opening a web address in the desktop's browser: the address goes to the desktop's
// opener, `xdg-open`, found on PATH, as its one argument.
//
//   if (!qopOpenUrl("http://127.0.0.1:9293/?sn=AB12")) ... qopLastError() says why ...
//
// No shell sees the address and no command line is built from it: the child is started
// with posix_spawn and the argument vector {"xdg-open", address}. Only "http://" and
// "https://" addresses are handed on (the scheme's letter case ignored), and only when
// they hold no blank or control byte, so that a "file:" or "javascript:" address, or one
// that looks like an option, never reaches the opener.
//
// The child starts with the three standard descriptors on /dev/null and no other
// descriptor of ours, every signal at its default action (SIGPIPE among them, which the
// server ignores) and none blocked. The call does not wait for the opener: a detached
// reaper thread collects its exit, so no child of ours is left a zombie and no caller
// waits on a browser that stays in the foreground. At most kQopUrlOpenersRunning
// openers run at once; a further call fails with EAGAIN.
//
// Safe on any thread.
#pragma once

#include "libs/platform/qop_types.h"

inline constexpr u32 kQopUrlOpenersRunning = 8;

// True when the opener was started. False with the layer's last error set when the
// address is refused (EINVAL), too many openers run (EAGAIN), or the spawn failed
// (ENOENT when no `xdg-open` is on PATH).
bool qopOpenUrl(const char* address);

// True when qopOpenUrl would hand address on: http or https, no byte at or below the
// blank, no DEL.
bool qopIsOpenableUrl(const char* address);

// The openers started and not yet reaped.
u32 qopUrlOpenersRunning();
