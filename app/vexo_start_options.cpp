/*
 * Turns the command line into either an exit code or a data directory to go on with.
 * readStartOptions moves to the executable's directory first, so a relative data directory is
 * later taken from there. The scan then collects the choices in a VexoStartOptions, while debug
 * tokens are switched during the scan itself. The remaining steps act on the collected choices,
 * and the usage texts end start-up before a console is opened or another process is touched.
 */
#include "app/vexo_start_options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/vexo_duplicates.h"
#include "app/vexo_version.h"
#include "libs/platform/qop_console.h"
#include "libs/platform/qop_process.h"
#include "libs/runtime/qo_getopt.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qou_debug_token.h"

namespace {

// A colon marks a letter that takes an argument, here d and V. The usage line prints this same
// string.
constexpr const char* kOptions = "cd:kvV:";

bool withinLimits(u32 argc, const char* const* argv) {
  if (argc > VEXO_MAX_WORDS) {
    return false;
  }
  // The test for argc keeps the unsigned subtraction from wrapping at zero words. For "quillet -d
  // x" the sum is 2 blanks plus 7, 2 and 1 characters, 12 in all.
  u64 length = argc > 1 ? argc - 1 : 0;  // the blanks between the words
  for (u32 i = 0; i < argc; ++i) {
    length += std::strlen(argv[i]);
  }
  return length <= VEXO_MAX_COMMAND_LINE;
}

// The decimal number at the start of text, held to the 32-bit range.
i32 leadingNumber(const char* text) {
  errno = 0;
  // Reading stops at the first character that is no digit, so "7abc" gives 7. A number too large
  // for long comes back as its limit and is then held to INT_MAX below.
  long value = std::strtol(text, nullptr, 10);
  if (value > INT_MAX) {
    return INT_MAX;
  }
  return value < INT_MIN ? INT_MIN : static_cast<i32>(value);
}

// -V: a level, "-name" off, "+name" on, a plain name on. A signed name that no token
// takes is tried once more whole, sign included.
void applyDebugOption(const char* argument, VexoStartOptions& options) {
  // Only a leading digit means a level, so "-5" is treated as a token name to switch off.
  if (argument[0] >= '0' && argument[0] <= '9') {
    qouDebugTokenSetLevel(leadingNumber(argument));
    return;
  }
  // For "-net" this tries to disable "net"; if no token takes it, control falls through to the
  // last attempt, which enables a token named "-net".
  if (argument[0] == '-' && qouDebugTokenDisable(QoSymbol(argument + 1))) {
    return;
  }
  if (argument[0] == '+' && qouDebugTokenEnable(QoSymbol(argument + 1))) {
    return;
  }
  if (qouDebugTokenEnable(QoSymbol(argument))) {
    return;
  }
  qoOut << "Invalid debug flag '" << argument << "'. Ignoring.\n";
  options.mDebugUsage = true;
}

void applyOption(i32 letter, const char* argument, VexoStartOptions& options) {
  switch (letter) {
    case 'c':
      options.mConsole = true;
      return;
    case 'd':
      // The pointer is kept, not the text, and a repeated -d replaces the earlier one.
      options.mDataDirectory = argument;
      return;
    case 'k':
      options.mKill = true;
      return;
    case 'v':
      options.mVersion = true;
      return;
    case 'V':
      applyDebugOption(argument, options);
      return;
    case '?':
      // The argument may be null here, so that is tested before the comparison.
      if (argument != nullptr && std::strcmp(argument, "debug") == 0) {
        options.mDebugUsage = true;
      } else {
        options.mUsage = true;
      }
      return;
    default:
      options.mUsage = true;
      return;
  }
}

// The working directory becomes the executable's directory; a failure is not reported.
void changeToExecutableDirectory() {
  char path[PATH_MAX];
  if (qopModuleFileName(path, sizeof path) == 0) {
    return;
  }
  // The path is cut at its last slash: "/opt/app/quillet" becomes "/opt/app". For "/quillet" the
  // slash itself is kept, since an empty path would not name the root.
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    return;
  }
  *(slash == path ? slash + 1 : slash) = '\0';
  if (chdir(path) != 0) {
    return;
  }
}

// Without a terminal there is no console, silently; the streams stay where they are.
// The console's text colours stay the terminal's own default (light grey on black).
void openDebugConsole() {
  if (!qopAllocConsole()) {
    return;
  }
  qopReopenStandardStreamsOnConsole();
  qopSetConsoleTitle("Debug Console");
}

// The data directory stays null in this result, so a caller must test mEnd before using it.
VexoStartResult endWith(i32 exitCode) {
  VexoStartResult result;
  result.mEnd = true;
  result.mExitCode = exitCode;
  return result;
}

}  // namespace

// The result points into programPath and lives as long as it does. "bin\tools/quillet" gives
// "quillet", a path without separators is returned whole, and one ending in a separator gives an
// empty name.
const char* programName(const char* programPath) {
  const char* name = programPath;
  for (const char* at = programPath; *at != '\0'; ++at) {
    if (*at == '/' || *at == '\\') {
      name = at + 1;
    }
  }
  return name;
}

VexoStartOptions scanStartOptions(u32 argc, const char* const* argv) {
  VexoStartOptions options;
  // Checked before the scanner runs, so an overlong command line switches no debug tokens.
  if (!withinLimits(argc, argv)) {
    options.mUsage = true;
    return options;
  }
  QoGetopt scanner(argc, argv, kOptions);
  for (i32 letter = scanner.next(); letter != 0; letter = scanner.next()) {
    applyOption(letter, scanner.optarg(), options);
  }
  return options;
}

VexoStartResult readStartOptions(u32 argc, const char* const* argv) {
  changeToExecutableDirectory();
  // With no words at all an empty string stands in, because programName reads the path without a
  // null test.
  const char* programPath = argc > 0 ? argv[0] : "";
  VexoStartOptions options = scanStartOptions(argc, argv);
  // Tested before the debug usage, so the general usage wins when both were asked for.
  if (options.mUsage) {
    printUsage(programPath);
    return endWith(-1);
  }
  if (options.mDebugUsage) {
    printDebugUsage(programPath);
    return endWith(-1);
  }
  if (options.mConsole) {
    openDebugConsole();
  }
  if (options.mVersion) {
    qoErr << kVexoVersionLine << "\n";
  }
  // Runs even without -k, which only decides whether a duplicate is ended or merely reported.
  if (killDuplicateProcesses(programPath, options.mKill)) {
    qoErr << "Quillet is already running...\n";
    return endWith(-1);
  }
  VexoStartResult result;
  result.mDataDirectory = options.mDataDirectory;
  return result;
}

void printUsage(const char* programPath) {
  qoErr << "Usage: " << programName(programPath) << " -" << kOptions << qoIndent() << "\n-c show console"
        << "\n-d load data in a given directory"
        << "\n-k kill duplicate processes"
        << "\n-v show version"
        << "\n-V <debug option>" << qoUnindent() << "\n";
}

void printDebugUsage(const char*) {
  qoOut << "\nDebugging messages usage:\n\n"
        << qoIndent() << "-V n   Display debugging information. n can be a debug level or a token:\n\n"
        << qoIndent() << "              0:    display no diagnostics\n";
  qouDebugTokenPrintHelp(qoOut);
  // Two unindents match the two indents above, so later output on qoOut returns to its former
  // margin.
  qoOut << qoUnindent() << qoUnindent();
}
