// Crash reports: when the program faults (an abort, an invalid memory access, an
// illegal instruction, a floating-point exception) it writes
//
//   Caught signal 11 (SIGSEGV)
//   stack trace:
//     0x55d0c3a4b2f1	(quillet):	(filename not available):	vexoMain(int, char**)
//     ...
//
// on standard error (through qoErr) and ends with the signal number as its exit code.
// The entry function installs the handlers first thing.
//
// The handler runs on an alternate signal stack of the installing thread, so a stack
// overflow there is reported too. It never waits on a lock that the faulting thread may
// hold: when qoErr could be held, the report goes straight to file descriptor 2. A
// fault inside the report falls back to that direct route once, and a watchdog ends the
// process with the signal number should the report itself get stuck. A second thread
// that faults meanwhile waits for the first report to end the process.
#pragma once

class QoStream;

// Routes SIGABRT, SIGSEGV, SIGILL and SIGFPE, in that order, to the crash handler, and
// loads the unwinder beforehand so that a crash loads nothing.
void qoInstallSignalHandlers();

// Reports signal (its name for the four crash signals, only its number for any other)
// and the stack trace from the caller on, then ends the process with exit code signal.
[[noreturn]] void qoCrashHandler(int signal);

// Writes "stack trace:\n" and one line per frame of the calling thread, starting at the
// caller of qoPrintStackTrace. Lines are written as text, never used as a format.
void qoPrintStackTrace(QoStream& stream);
