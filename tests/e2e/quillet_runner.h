// Runs the built program as a child process and collects what it wrote.
//
// Each test process copies the binary under a name of its own, so that programs started
// by tests running in parallel never take each other for duplicates.
//
// A program that gets past its command line would run until it is stopped. The runner
// gives it a system tree without a mount table (and a silent sound output), so its
// start-up goes on up to the drive notification and ends there; such a run reports the
// status kStarted, with that last error line taken off its standard error:
//
//   QuilletRunner quillet;
//   QuilletRun run = quillet.run({"-v"});
//   EXPECT_EQ(run.status, kStarted);
//   EXPECT_EQ(run.err, "Quillet\u2122 Win32 2.1.2117\n");
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"

// The status of a run whose start-up went on past the command line (see the top).
inline constexpr int kStarted = -2;

// How such a start-up ends: no mount table to watch.
inline const char* const kNoMountTableLine =
    "Error: Registering for device notification, 0x2. No such file or directory\n";

struct QuilletRun {
  int status = -1;  // exit status as a shell shows it (255 for -1, 128 + n for signal n)
  std::string out;
  std::string err;
};

class QuilletRunner {
 public:
  QuilletRunner() : mName("quillet-e2e-" + std::to_string(getpid())), mPath(mDir.copyOf(QUILLET_BINARY, mName)) {
    // The default data directory, so that making it writes no line.
    std::filesystem::create_directories(mDir.file("data"));
    std::filesystem::create_directories(mDir.file("no-drives"));
    std::ofstream(mDir.file("asound.conf")) << "pcm.!default { type null }\n";
  }

  // The program's name, as its messages show it.
  const std::string& name() const { return mName; }
  const std::string& path() const { return mPath; }
  const TempDir& dir() const { return mDir; }

  // Runs the program with the words after its path; environment holds NAME=value texts.
  QuilletRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> words = {mPath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    // The caller's settings come first, and the first of a name wins.
    options.environment = environment;
    options.environment.push_back("QUILLET_TEST_ROOT=" + mDir.file("no-drives"));
    options.environment.push_back("ALSA_CONFIG_PATH=" + mDir.file("asound.conf"));
    options.outFile = mDir.file("stdout");
    options.errFile = mDir.file("stderr");
    ChildProcess child(words, options);
    QuilletRun result;
    if (!child.started()) {
      return result;
    }
    result.status = shellStatus(child.wait());
    result.out = readWholeFile(options.outFile);
    result.err = readWholeFile(options.errFile);
    std::string line = kNoMountTableLine;
    if (result.status == 255 && result.err.size() >= line.size() &&
        result.err.compare(result.err.size() - line.size(), line.size(), line) == 0) {
      result.status = kStarted;
      result.err.resize(result.err.size() - line.size());
    }
    return result;
  }

  // The usage text, exactly.
  std::string usage() const {
    return "Usage: " + mName +
           " -cd:kvV:\n"
           "   -c show console\n"
           "   -d load data in a given directory\n"
           "   -k kill duplicate processes\n"
           "   -v show version\n"
           "   -V <debug option>\n";
  }

 private:
  TempDir mDir;
  std::string mName;
  std::string mPath;
};

inline const char* const kVersionLine = "Quillet\u2122 Win32 2.1.2117\n";
