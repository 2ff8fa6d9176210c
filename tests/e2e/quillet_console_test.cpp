// The debug console (-c): the program moves its standard streams to the terminal, or to
// the stand-in that QUILLET_TEST_CONSOLE names, before it writes the version line.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "e2e/quillet_runner.h"

namespace {

TEST(QuilletConsole, StreamsMoveToTheConsoleOnlyWhenItOpens) {
  struct Case {
    const char* what;
    const char* console;  // QUILLET_TEST_CONSOLE, in the runner's directory; null: unset
    std::vector<std::string> words;
    int status;
    bool versionInConsole;  // and the rest of the start-up's lines
    const char* err;  // "VERSION" for the version line
  };
  // In the console the start-up goes on to its end, which the runner cannot see.
  const Case cases[] = {
      {"a console file", "console", {"-v", "-c"}, 255, true, ""},
      {"no terminal", nullptr, {"-c", "-v"}, kStarted, false, "VERSION"},
      {"a console that cannot be opened", "missing/console", {"-c", "-v"}, kStarted, false, "VERSION"},
      // The usage comes before the console.
      {"the usage", "console", {"-c", "-?"}, 255, false, "USAGE"},
  };
  for (const Case& c : cases) {
    QuilletRunner quillet;
    std::vector<std::string> environment;
    std::string console = c.console != nullptr ? quillet.dir().file(c.console) : "";
    if (c.console != nullptr) {
      environment.push_back("QUILLET_TEST_CONSOLE=" + console);
    }
    QuilletRun run = quillet.run(c.words, environment);
    EXPECT_EQ(run.status, c.status) << c.what;
    std::string err = c.err;
    EXPECT_EQ(run.err, err == "VERSION" ? kVersionLine : err == "USAGE" ? quillet.usage() : err) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(readWholeFile(console), c.versionInConsole ? std::string(kVersionLine) + kNoMountTableLine : "")
        << c.what;
  }
}

// A real terminal gets the title escape before the version line.
TEST(QuilletConsole, ATerminalIsTitledDebugConsole) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slavePath = ptsname(master);
  int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode = {};
  ASSERT_EQ(tcgetattr(slave, &mode), 0);
  cfmakeraw(&mode);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);

  QuilletRunner quillet;
  QuilletRun run = quillet.run({"-c", "-v"}, {"QUILLET_TEST_CONSOLE=" + slavePath});
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(run.err, "");

  std::string expected = std::string("\033]0;Debug Console\007") + kVersionLine + kNoMountTableLine;
  std::string received;
  char buffer[256];
  pollfd ready = {master, POLLIN, 0};
  while (received.size() < expected.size() && poll(&ready, 1, 10000) > 0) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, expected);
  close(slave);
  close(master);
}

}  // namespace
