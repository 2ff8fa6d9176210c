// Runs the built program as a child process and collects what it wrote.
//
// Each test process copies the binary under a name of its own, so that programs started
// by tests running in parallel never take each other for duplicates.
//
//   QuilletRunner quillet;
//   QuilletRun run = quillet.run({"-v"});
//   EXPECT_EQ(run.status, 0);
//   EXPECT_EQ(run.err, "Quillet\u2122 Win32 2.1.2117\n");
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.h"

struct QuilletRun {
  int status = -1;  // exit status as a shell shows it (255 for -1, 128 + n for signal n)
  std::string out;
  std::string err;
};

class QuilletRunner {
 public:
  QuilletRunner() : mName("quillet-e2e-" + std::to_string(getpid())), mPath(mDir.copyOf(QUILLET_BINARY, mName)) {}

  // The program's name, as its messages show it.
  const std::string& name() const { return mName; }
  const std::string& path() const { return mPath; }
  const TempDir& dir() const { return mDir; }

  // Runs the program with the words after its path; environment holds NAME=value texts.
  QuilletRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {}) {
    std::vector<std::string> words = {mPath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.environment = environment;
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
