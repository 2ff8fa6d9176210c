// Process spawning for CGI: a child process started from an argument vector with its
// standard streams on pipes, its own working directory and exactly the environment it is
// given; the request body written to it and both of its outputs read in one poll loop,
// so that neither side can block the other; its exit code reaped.
//
//   const char* argv[] = {"/usr/bin/perl", "test.pl", nullptr};
//   WbsChildCommand command{"/usr/bin/perl", argv, environment, scriptRoot};
//   QoCbuf output;
//   WbsChildOutcome outcome = runCgiProcess(command, body, bodyLength, limits, output);
//
// The program is started as named: no shell, no PATH search; a relative name resolves
// in the child's working directory. In the child every descriptor above 2 is closed,
// every signal has its default action and none is blocked (the server ignores SIGPIPE),
// it leads a process group of its own and runs at a lower priority. A child that runs
// past the time limit or writes more than the output bound is ended with its whole
// process group. The child's error output goes to qoErr only, bounded, with control
// bytes escaped; it is never handed to the caller.
//
// Safe on worker threads: every run has its own pipes and buffers; the failure lines
// hold qoErr's user lock while they are written.
#pragma once

#include <sys/types.h>

#include "libs/runtime/qo_types.h"

class QoCbuf;
class QoStream;

// What classifyExecutable finds in a file's executable headers, in code order. It only
// words failure messages: an ELF binary or a script is "not an executable" here.
#define WBS_EXECUTABLE_KINDS(X)                                                    \
  X(NOT_EXECUTABLE, "no MZ header, or shorter than 64 bytes or its own DOS image") \
  X(UNREADABLE, "the file cannot be read")                                         \
  X(DOS, "DOS executable: no newer header that fits in the file")                  \
  X(PE_PROGRAM, "PE program")                                                      \
  X(NE_PROGRAM, "NE program")                                                      \
  X(PE_LIBRARY, "PE library")                                                      \
  X(NE_LIBRARY, "NE library")                                                      \
  X(LE_DRIVER, "LE file (a virtual device driver)")

enum WbsExecutableKind : u32 {
#define WBS_EXECUTABLE_KIND_ENUM(name, meaning) WBS_EXECUTABLE_##name,
  WBS_EXECUTABLE_KINDS(WBS_EXECUTABLE_KIND_ENUM)
#undef WBS_EXECUTABLE_KIND_ENUM
};

// The kind of the file's bytes.
u32 classifyExecutableBytes(const u8* data, u64 size);
// The kind of fileName, read relative to directory (null or empty: the current one),
// which is where a child started in directory would find it.
u32 classifyExecutable(const char* fileName, const char* directory);

// The system's text for errno code, written into buffer (at least 64 bytes); returns it.
const char* spawnErrorText(int code, char* buffer, u32 size);

struct WbsChildCommand {
  // The file to execute: absolute, or relative to directory.
  const char* program;
  // The arguments, argv[0] first, ended by null.
  const char* const* argv;
  // The child's whole environment, "NAME=value" entries ended by null.
  const char* const* environment;
  // The child's working directory.
  const char* directory;
};

struct WbsChildLimits {
  static constexpr u32 kDefaultTimeoutMs = 60 * 1000;
  static constexpr u32 kDefaultMaxOutput = 64u << 20;
  // The child's error output kept for qoErr; the rest is read and dropped.
  static constexpr u32 kMaxErrorOutput = 64u << 10;

  // From the start to the end of the child; past it the child's group is ended.
  u32 timeoutMs = kDefaultTimeoutMs;
  // Standard output bytes; past it the child's group is ended.
  u32 maxOutput = kDefaultMaxOutput;
};

enum class WbsChildOutcome : u32 {
  // The child ran and ended with exit code 0.
  SUCCEEDED,
  // The child ran and ended with another code (128 + the signal when a signal ended it).
  EXIT_ERROR,
  // No child: a pipe or the start failed.
  START_FAILED,
  // Ended at the time limit.
  TIMED_OUT,
  // Ended at the output bound.
  OUTPUT_TOO_LARGE,
  // Ended because the program is closing.
  STOPPED,
};

// The command as one text for messages: the arguments joined by blanks.
void writeCommandLine(QoStream& out, const WbsChildCommand& command);

// Runs command with bodyLength bytes of body on its standard input (closed after them;
// a body of 0 bytes closes it at once) and its standard output in output (emptied
// first, NUL-terminated). Writes "spawning ..." first and, for an exit code other than
// 0, "CGI command ... returned error N" with the child's error and standard output.
WbsChildOutcome runCgiProcess(const WbsChildCommand& command, const char* body, u32 bodyLength,
                              const WbsChildLimits& limits, QoCbuf& output);

// Starts command with the three descriptors as its standard input, output and error;
// the child's process id, or -1 after a failure line on qoErr.
pid_t spawnProcess(int stdinFd, const WbsChildCommand& command, int stdoutFd, int stderrFd);
