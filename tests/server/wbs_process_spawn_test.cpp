#include "server/wbs_process_spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/qop_close_signals.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "runtime/qo_capture_sink.h"
#include "support/child_process.h"

namespace {

// One child's command with owned texts: the argument vector and the environment that
// runCgiProcess sees as null-terminated pointer lists.
class Command {
 public:
  Command(std::vector<std::string> argv, std::string directory,
          std::vector<std::string> environment = {"GATEWAY_INTERFACE=CGI/1.1", "QUILLET_CHILD=1"})
      : mArgv(std::move(argv)), mEnvironment(std::move(environment)), mDirectory(std::move(directory)) {
    for (const std::string& arg : mArgv) {
      mArgvPointers.push_back(arg.c_str());
    }
    mArgvPointers.push_back(nullptr);
    for (const std::string& entry : mEnvironment) {
      mEnvironmentPointers.push_back(entry.c_str());
    }
    mEnvironmentPointers.push_back(nullptr);
  }

  WbsChildCommand command() const {
    return WbsChildCommand{mArgv[0].c_str(), mArgvPointers.data(), mEnvironmentPointers.data(),
                           mDirectory.c_str()};
  }

 private:
  std::vector<std::string> mArgv;
  std::vector<std::string> mEnvironment;
  std::string mDirectory;
  std::vector<const char*> mArgvPointers;
  std::vector<const char*> mEnvironmentPointers;
};

struct ChildRun {
  WbsChildOutcome outcome;
  std::string output;
  std::string errors;
  double seconds;
};

ChildRun run(const Command& command, const std::string& body = "", WbsChildLimits limits = {}) {
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  QoCbuf output;
  auto start = std::chrono::steady_clock::now();
  WbsChildOutcome outcome =
      runCgiProcess(command.command(), body.data(), static_cast<u32>(body.size()), limits, output);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return ChildRun{outcome, std::string(output.buffer(), output.cursor()), errors.text(), took.count()};
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& text, mode_t mode) {
  std::string path = dir.file(name);
  std::ofstream(path, std::ios::binary) << text;
  chmod(path.c_str(), mode);
  return path;
}

bool have(const char* program) { return access(program, X_OK) == 0; }

TEST(WbsProcessSpawn, ChildSeesExactlyItsEnvironmentAndDirectory) {
  TempDir dir;
  ChildRun listed = run(Command({"/usr/bin/env"}, dir.path()));
  EXPECT_EQ(listed.outcome, WbsChildOutcome::SUCCEEDED);
  EXPECT_EQ(listed.output, "GATEWAY_INTERFACE=CGI/1.1\nQUILLET_CHILD=1\n");
  EXPECT_EQ(listed.errors, "spawning \"/usr/bin/env\" with command line: \"/usr/bin/env\" and dir: \"" +
                               dir.path() + "\"\n");

  ChildRun where = run(Command({"/bin/pwd"}, dir.path()));
  EXPECT_EQ(where.output, dir.path() + "\n");
}

// The argument vector reaches the child as it is: no shell, no splitting at blanks.
TEST(WbsProcessSpawn, ArgumentsAreNeverSplitAgain) {
  TempDir dir;
  ChildRun echoed =
      run(Command({"/bin/sh", "-c", "printf '[%s]' \"$@\"", "sh", "a b;c", "$(id)"}, dir.path()));
  EXPECT_EQ(echoed.output, "[a b;c][$(id)]");
}

TEST(WbsProcessSpawn, BodyArrivesWholeAndInputEndsAfterIt) {
  TempDir dir;
  Command count({"/bin/sh", "-c", "wc -c"}, dir.path());
  EXPECT_EQ(run(count, "hello").output, "5\n");
  EXPECT_EQ(run(count, "").output, "0\n");
}

// A child that writes a megabyte before it reads a megabyte: a server that wrote the whole
// body first would wait for ever beside it.
TEST(WbsProcessSpawn, LargeOutputWhileReadingLargeBodyNeverDeadlocks) {
  if (!have("/usr/bin/python3")) {
    GTEST_SKIP() << "no python3";
  }
  TempDir dir;
  Command echo({"/usr/bin/python3", "-c",
                "import sys\n"
                "sys.stdout.buffer.write(b'x' * 1048576); sys.stdout.flush()\n"
                "sys.stdout.write(str(len(sys.stdin.buffer.read())))\n"},
               dir.path());
  ChildRun both = run(echo, std::string(1 << 20, 'b'));
  EXPECT_EQ(both.outcome, WbsChildOutcome::SUCCEEDED);
  ASSERT_EQ(both.output.size(), (1u << 20) + 7);
  EXPECT_EQ(both.output.substr(1 << 20), "1048576");
}

TEST(WbsProcessSpawn, ChildThatNeverReadsItsInputStillAnswers) {
  TempDir dir;
  ChildRun early = run(Command({"/bin/sh", "-c", "echo early"}, dir.path()), std::string(4 << 20, 'b'));
  EXPECT_EQ(early.outcome, WbsChildOutcome::SUCCEEDED);
  EXPECT_EQ(early.output, "early\n");
  // Whether the child ended before the first write or after some is the scheduler's
  // choice; either line says so.
  bool nothing = early.errors.find("Error writing to input file stream\n") != std::string::npos;
  bool some = early.errors.find("Warning: Only passed ") != std::string::npos &&
              early.errors.find(" of 4194304 bytes to CGI child process input.\n") != std::string::npos;
  EXPECT_TRUE(nothing || some) << early.errors;
}

TEST(WbsProcessSpawn, ExitCodeWithErrorOutputGivesThreeLinesAndNoOutput) {
  TempDir dir;
  ChildRun failed = run(Command({"/bin/sh", "-c", "echo 'trace\tback' >&2; exit 3"}, dir.path()));
  EXPECT_EQ(failed.outcome, WbsChildOutcome::EXIT_ERROR);
  // The error output is the server's to read, never the client's.
  EXPECT_EQ(failed.output, "");
  EXPECT_NE(
      failed.errors.find("CGI command \"/bin/sh -c echo \\'trace\\tback\\' >&2; exit 3\" returned error 3\n"
                         "And error: trace\\tback\\n\n"
                         "And output: \n"),
      std::string::npos)
      << failed.errors;

  ChildRun killed = run(Command({"/bin/sh", "-c", "kill -9 $$"}, dir.path()));
  EXPECT_EQ(killed.outcome, WbsChildOutcome::EXIT_ERROR);
  EXPECT_NE(killed.errors.find(" returned error 137\n"), std::string::npos);
}

// A hostile child meets a bound: the time limit ends a sleeper, one that never reads its
// input and one that floods its error output; the output bound ends a flood. Each ends
// with its whole process group.
TEST(WbsProcessSpawn, HostileChildrenMeetTheLimits) {
  TempDir dir;
  WbsChildLimits limits;
  limits.timeoutMs = 300;
  limits.maxOutput = 1 << 20;
  struct Case {
    std::vector<std::string> argv;
    std::string body;
    WbsChildOutcome outcome;
    const char* line;
  } cases[] = {
      {{"/bin/sh", "-c", "sleep 30 & sleep 30"}, "", WbsChildOutcome::TIMED_OUT, "time limit reached"},
      {{"/bin/sleep", "30"}, std::string(1 << 20, 'b'), WbsChildOutcome::TIMED_OUT, "time limit reached"},
      {{"/bin/sh", "-c", "exec yes >&2"}, "", WbsChildOutcome::TIMED_OUT, "time limit reached"},
      {{"/usr/bin/yes"}, "", WbsChildOutcome::OUTPUT_TOO_LARGE, "output bound reached"},
  };
  // Both outputs closed while the child still reads: its input is closed then, so it ends.
  ChildRun reader = run(Command({"/bin/sh", "-c", "exec >&- 2>&-; cat > /dev/null"}, dir.path()),
                        std::string(1 << 20, 'b'), limits);
  EXPECT_EQ(reader.outcome, WbsChildOutcome::SUCCEEDED) << reader.errors;
  for (const Case& test : cases) {
    ChildRun ended = run(Command(test.argv, dir.path()), test.body, limits);
    EXPECT_EQ(ended.outcome, test.outcome) << test.argv.back();
    EXPECT_LT(ended.seconds, 10.0) << test.argv.back();
    EXPECT_NE(ended.errors.find(test.line), std::string::npos) << ended.errors;
    EXPECT_LE(ended.output.size(), limits.maxOutput);
  }
}

// A close request ends a long run at once, without waiting for its time limit.
TEST(WbsProcessSpawn, CloseRequestEndsTheRun) {
  ASSERT_TRUE(qopInstallCloseSignals());
  TempDir dir;
  std::thread closer([] {
    usleep(200000);
    kill(getpid(), SIGTERM);
  });
  ChildRun stopped = run(Command({"/bin/sleep", "30"}, dir.path()));
  closer.join();
  qopTakeCloseSignals();
  qopForgetCloseRequest();
  EXPECT_EQ(stopped.outcome, WbsChildOutcome::STOPPED);
  EXPECT_LT(stopped.seconds, 5.0);
  EXPECT_NE(stopped.errors.find("ended: the program is closing\n"), std::string::npos) << stopped.errors;
}

TEST(WbsProcessSpawn, GroupOfATimedOutChildIsEnded) {
  TempDir dir;
  WbsChildLimits limits;
  limits.timeoutMs = 300;
  std::string pidFile = dir.file("grandchild.pid");
  ChildRun ended =
      run(Command({"/bin/sh", "-c", "sleep 30 & echo $! > grandchild.pid; wait"}, dir.path()), "", limits);
  EXPECT_EQ(ended.outcome, WbsChildOutcome::TIMED_OUT);
  pid_t grandchild = std::atoi(readWholeFile(pidFile).c_str());
  ASSERT_GT(grandchild, 0);
  bool gone = false;
  for (int tries = 0; tries < 200 && !gone; ++tries) {
    // A zombie waiting for init counts as ended.
    std::string state = readWholeFile("/proc/" + std::to_string(grandchild) + "/stat");
    gone = state.empty() || state.find(") Z ") != std::string::npos;
    usleep(10000);
  }
  EXPECT_TRUE(gone);
}

TEST(WbsProcessSpawn, StartFailuresNameTheirCause) {
  TempDir dir;
  std::string text = writeFile(dir, "notes.txt", "just text, long enough to be read\n", 0644);
  std::string script = writeFile(dir, "noshebang", "echo hi\n", 0755);
  struct Case {
    std::vector<std::string> argv;
    std::string directory;
    std::string line;
  } cases[] = {
      {{"/nonexistent/prog", "x"},
       dir.path(),
       "Error executing command \"/nonexistent/prog x\" not found.\n"},
      {{"/bin/true"},
       dir.path() + "/missing",
       "Error executing command \"/bin/true\". Directory \"" + dir.path() + "/missing\" not found.\n"},
      {{"notes.txt"},
       dir.path(),
       "Error Permission denied creating new process: \"notes.txt\" This file does not appear to be an "
       "executable.\n"},
      {{"noshebang"},
       dir.path(),
       "Error Exec format error creating new process: \"noshebang\" This file does not appear to be an "
       "executable.\n"},
  };
  for (const Case& test : cases) {
    ChildRun failed = run(Command(test.argv, test.directory));
    EXPECT_EQ(failed.outcome, WbsChildOutcome::START_FAILED);
    EXPECT_NE(failed.errors.find(test.line), std::string::npos) << failed.errors;
  }
}

TEST(WbsProcessSpawn, NoDescriptorsLeftGivesThePipeLines) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the undefined-behaviour checks test memory through a pipe of their own";
#endif
  TempDir dir;
  Command command({"/bin/true"}, dir.path());
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  QoCbuf output;
  rlimit previous{};
  getrlimit(RLIMIT_NOFILE, &previous);
  int lowestFree = dup(0);
  close(lowestFree);
  rlimit none = previous;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  setrlimit(RLIMIT_NOFILE, &none);
  WbsChildOutcome outcome = runCgiProcess(command.command(), nullptr, 0, WbsChildLimits{}, output);
  setrlimit(RLIMIT_NOFILE, &previous);
  EXPECT_EQ(outcome, WbsChildOutcome::START_FAILED);
  EXPECT_EQ(errors.text(),
            "Error creating pipe: Too many open files\n"
            "Error making stderr pipe for CGI child process \"/bin/true\": Too many open files\n");
}

// Descriptors the server holds open, even without close-on-exec, stay out of the child.
TEST(WbsProcessSpawn, ChildHoldsOnlyItsThreeStreams) {
  TempDir dir;
  int leaky = open("/dev/null", O_RDONLY);
  int inherited = fcntl(leaky, F_DUPFD, 40);
  ChildRun listed = run(Command({"/bin/ls", "-l", "/proc/self/fd"}, dir.path()), "body");
  close(inherited);
  close(leaky);
  std::istringstream lines(listed.output);
  std::vector<std::string> extra;
  for (std::string line; std::getline(lines, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) {
      continue;
    }
    std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    std::string target = line.substr(arrow + 4);
    bool listing = target.starts_with("/proc/") && target.ends_with("/fd");
    if (fd != "0" && fd != "1" && fd != "2" && !listing) {
      extra.push_back(line);
    }
  }
  EXPECT_TRUE(extra.empty()) << listed.output;
}

TEST(WbsProcessSpawn, ChildHasDefaultSignalsAndLowerPriority) {
  TempDir dir;
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  ChildRun status =
      run(Command({"/bin/sh", "-c", "grep -E '^(SigIgn|SigBlk)' /proc/self/status"}, dir.path()));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Signals 1 to 31: the C library keeps two real-time signals of its own.
  std::istringstream fields(status.output);
  std::string name;
  unsigned long long blockedMask = 1;
  unsigned long long ignoredMask = 1;
  fields >> name >> std::hex >> blockedMask >> name >> ignoredMask;
  EXPECT_EQ(blockedMask, 0u) << status.output;
  EXPECT_EQ(ignoredMask & 0x7FFFFFFFull, 0u) << status.output;

  errno = 0;
  int own = getpriority(PRIO_PROCESS, 0);
  ChildRun nice = run(Command({"/bin/sh", "-c", "cut -d' ' -f19 /proc/self/stat"}, dir.path()));
  EXPECT_EQ(nice.output, std::to_string(own + 5 > 19 ? 19 : own + 5) + "\n");
}

TEST(WbsProcessSpawn, ClassifiesExecutableHeaders) {
  auto image = [](u32 headerAt, const char* signature, u32 flagsAt, u16 flags) {
    std::string bytes(512, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[4] = 1;  // one page: a DOS image of 512 bytes
    std::memcpy(&bytes[60], &headerAt, 4);
    if (headerAt + 64 <= bytes.size()) {
      std::memcpy(&bytes[headerAt], signature, std::strlen(signature) + 1);
      std::memcpy(&bytes[headerAt + flagsAt], &flags, 2);
    }
    return bytes;
  };
  struct Case {
    std::string bytes;
    u32 kind;
  } cases[] = {
      {image(128, "PE\0", 22, 0x0102), WBS_EXECUTABLE_PE_PROGRAM},
      {image(128, "PE\0", 22, 0x2102), WBS_EXECUTABLE_PE_LIBRARY},
      {image(128, "NE", 12, 0x0000), WBS_EXECUTABLE_NE_PROGRAM},
      {image(128, "NE", 12, 0x8000), WBS_EXECUTABLE_NE_LIBRARY},
      {image(128, "LE", 12, 0), WBS_EXECUTABLE_LE_DRIVER},
      {image(4096, "PE\0", 22, 0), WBS_EXECUTABLE_DOS},
      {image(128, "ZZ", 12, 0), WBS_EXECUTABLE_DOS},
      {image(128, "PE\0", 22, 0).substr(0, 300), WBS_EXECUTABLE_NOT_EXECUTABLE},
      {std::string("MZ12345678"), WBS_EXECUTABLE_NOT_EXECUTABLE},
      {std::string(100, 'x'), WBS_EXECUTABLE_NOT_EXECUTABLE},
  };
  TempDir dir;
  u32 index = 0;
  for (const Case& test : cases) {
    EXPECT_EQ(classifyExecutableBytes(reinterpret_cast<const u8*>(test.bytes.data()), test.bytes.size()),
              test.kind)
        << index;
    std::string name = "f" + std::to_string(index++);
    writeFile(dir, name, test.bytes, 0644);
    EXPECT_EQ(classifyExecutable(name.c_str(), dir.path().c_str()), test.kind) << name;
  }
  EXPECT_EQ(classifyExecutable("missing", dir.path().c_str()), WBS_EXECUTABLE_UNREADABLE);
  EXPECT_EQ(classifyExecutable(".", dir.path().c_str()), WBS_EXECUTABLE_UNREADABLE);
}

}  // namespace
