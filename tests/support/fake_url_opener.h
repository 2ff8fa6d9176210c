// FakeUrlOpener: a stand-in for the desktop's `xdg-open`, first on PATH for the scope of
// a test, that records how it was started instead of opening anything.
//
//   FakeUrlOpener opener;
//   qopOpenUrl("http://127.0.0.1:9293/");
//   ASSERT_TRUE(opener.waitUntilReaped());
//   std::vector<FakeUrlOpener::Call> calls = opener.calls();
//   EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"http://127.0.0.1:9293/"});
//
// Each call records its arguments, the descriptors it holds, its ignored-signal mask (as
// /proc writes it) and where its standard output goes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/qop_url_open.h"
#include "support/child_process.h"

class FakeUrlOpener {
 public:
  struct Call {
    std::vector<std::string> arguments;
    std::vector<int> descriptors;
    unsigned long long ignoredSignals = 0;
    std::string standardOutput;
  };

  FakeUrlOpener() {
    const char* path = std::getenv("PATH");
    mOldPath = path == nullptr ? "" : path;
    std::string script = mDir.file("xdg-open");
    // What the opener was given is read before the group's redirection, which moves
    // the shell's own descriptors about.
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=$(readlink /proc/$$/fd/1)\n"
                             "fds=$(ls /proc/$$/fd | tr '\\n' ' ')\n"
                             "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                             "{\n"
                             "  echo begin\n"
                             "  for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done\n"
                             "  echo \"fds=$fds\"\n"
                             "  echo \"sigign=$ign\"\n"
                             "  echo \"stdout=$out\"\n"
                             "  echo end\n"
                             "} >> '"
                          << record() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    setenv("PATH", (mDir.path() + ":" + mOldPath).c_str(), 1);
  }
  ~FakeUrlOpener() {
    waitUntilReaped();
    setenv("PATH", mOldPath.c_str(), 1);
  }
  FakeUrlOpener(const FakeUrlOpener&) = delete;
  FakeUrlOpener& operator=(const FakeUrlOpener&) = delete;

  // True once every opener started has ended and been collected (within ten seconds).
  static bool waitUntilReaped() {
    for (int step = 0; step < 1000; ++step) {
      if (qopUrlOpenersRunning() == 0) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::string record() const { return mDir.file("calls"); }

  std::vector<Call> calls() const {
    std::vector<Call> calls;
    std::ifstream in(record());
    std::string line;
    while (std::getline(in, line)) {
      if (line == "begin") {
        calls.emplace_back();
      } else if (!calls.empty()) {
        readLine(calls.back(), line);
      }
    }
    return calls;
  }

 private:
  static void readLine(Call& call, const std::string& line) {
    if (line.rfind("arg=", 0) == 0) {
      call.arguments.push_back(line.substr(4));
    } else if (line.rfind("fds=", 0) == 0) {
      std::istringstream fds(line.substr(4));
      for (int fd = 0; fds >> fd;) {
        call.descriptors.push_back(fd);
      }
    } else if (line.rfind("sigign=", 0) == 0) {
      call.ignoredSignals = std::stoull(line.substr(7), nullptr, 16);
    } else if (line.rfind("stdout=", 0) == 0) {
      call.standardOutput = line.substr(7);
    }
  }

  TempDir mDir;
  std::string mOldPath;
};
