// Close requests from outside: SIGTERM (the polite end of `kill`), SIGINT (Ctrl+C) and
// SIGHUP (the terminal or session went away) stand for another program closing our
// hidden window. Their handler only writes one byte into a self-pipe; the message loop
// polls the pipe's read end and turns each request into WM_CLOSE for every live window,
// so the program ends through its ordinary close road rather than inside a handler.
// The handler also raises a flag that stays up for the rest of the process: work that
// runs long outside the message loop (start-up, a download on the loop's thread) asks
// qopCloseRequested at its steps and ends early, so that the request is answered at once.
//
//   qopInstallCloseSignals();                       // first thing at start-up
//   poll(... qopCloseSignalDescriptor() ...);
//   for (u32 n = qopTakeCloseSignals(); n > 0; --n) ... post WM_CLOSE ...
//   if (qopCloseRequested()) ... stop the transfer ...
//
// Until the handlers are installed the signals keep their default action.
#pragma once

#include "libs/platform/qop_types.h"

// Installs the handlers (with SA_RESTART, so that slow system calls resume) and makes the
// pipe; a second call does nothing. False (errno set) when the pipe or a handler cannot
// be made.
bool qopInstallCloseSignals();
// The pipe's read end to poll for input, or -1 before installation.
int qopCloseSignalDescriptor();
// Reads the pending requests without blocking and returns how many there were. Requests
// that arrive while the pipe is full are merged into the ones already waiting.
u32 qopTakeCloseSignals();
// True once a close signal was caught; taking the requests does not lower it, since the
// program is on its way out. Safe on any thread.
bool qopCloseRequested();
// Lowers the flag again, for tests that send their own process a close signal.
void qopForgetCloseRequest();
