// The program's command line: the options "cd:kvV:" read from the words that the
// program was started with, the usage texts, and the early start-up work that depends
// on them (the debug console, the version line, the duplicate-instance check).
//
//   VexoStartResult start = readStartOptions(argc, argv);
//   if (start.mEnd) {
//     return start.mExitCode;
//   }
//   ... start-up goes on in start.mDataDirectory ...
//
// Options: -c debug console, -d DIR data directory (default "data"), -k end other
// instances, -v version, -V n|name|+name|-name debug tokens, -? usage, -? debug the
// debug usage. A wrong command line shows the usage and ends with -1.
#pragma once

#include "libs/runtime/qo_types.h"

// The limits of a command line: at most 128 words, 4095 characters with one blank
// between words. A longer one is a wrong command line.
inline constexpr u32 VEXO_MAX_WORDS = 128;
inline constexpr u32 VEXO_MAX_COMMAND_LINE = 4095;

// What the words asked for.
struct VexoStartOptions {
  bool mConsole = false;
  const char* mDataDirectory = "data";  // a word of the command line, or the default
  bool mKill = false;
  bool mVersion = false;
  bool mUsage = false;       // -?, a plain word, a letter that is no option, a missing argument
  bool mDebugUsage = false;  // -? debug, or a -V name that no token takes
};

// Either an exit code to end with, or the data directory to go on with.
struct VexoStartResult {
  bool mEnd = false;
  i32 mExitCode = 0;
  const char* mDataDirectory = nullptr;
};

// Reads the options of argv[1] on. The -V options switch the debug tokens at once; an
// unknown token name writes "Invalid debug flag '<name>'. Ignoring." on qoOut. Scanner
// messages go to qoErr.
VexoStartOptions scanStartOptions(u32 argc, const char* const* argv);

// Changes to the executable's directory (silently keeps the working directory when that
// fails), scans the options, then in this order: the usage or the debug usage and -1;
// the debug console (-c); the version line on qoErr (-v); the duplicate check, which ends
// with -1 after "Quillet is already running..." when another instance stands in the way.
VexoStartResult readStartOptions(u32 argc, const char* const* argv);

// "Usage: <program> -cd:kvV:" and one indented line per option, on qoErr.
void printUsage(const char* programPath);
// The debug usage with the list of debug tokens, on qoOut.
void printDebugUsage(const char* programPath);

// The program name: the text after the last slash or backslash of the program path.
const char* programName(const char* programPath);
