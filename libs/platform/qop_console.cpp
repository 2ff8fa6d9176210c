#include "libs/platform/qop_console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libs/platform/qop_full_io.h"

namespace {

int consoleFd = -1;

const char* consolePath() {
  const char* testConsole = std::getenv("QUILLET_TEST_CONSOLE");
  return testConsole != nullptr && testConsole[0] != '\0' ? testConsole : "/dev/tty";
}

}  // namespace

bool qopAllocConsole() {
  if (consoleFd >= 0) {
    return true;
  }
  // O_NOCTTY: a terminal named for testing must not become the controlling terminal.
  // O_APPEND: both standard streams share the console, and a file must keep both texts.
  consoleFd = open(consolePath(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0600);
  return consoleFd >= 0;
}

bool qopReopenStandardStreamsOnConsole() {
  if (consoleFd < 0) {
    errno = EBADF;
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  return dup2(consoleFd, STDOUT_FILENO) >= 0 && dup2(consoleFd, STDERR_FILENO) >= 0;
}

bool qopSetConsoleTitle(const char* title) {
  if (consoleFd < 0 || !isatty(consoleFd)) {
    return false;
  }
  // OSC 0: set the icon name and window title, ended by BEL.
  return qopWriteAll(consoleFd, "\033]0;", 4) && qopWriteAll(consoleFd, title, std::strlen(title)) &&
         qopWriteAll(consoleFd, "\007", 1);
}
