// Test support for tests that start processes: temporary directories, copies of
// executables under unique names (so that parallel test runs never see each other's
// processes as duplicates), starting a child with its output in files, and waiting.
//
//   TempDir dir;
//   std::string standIn = dir.copyOf("/bin/sleep", "standin-" + std::to_string(getpid()));
//   ChildProcess child({standIn, "1000"});
//   ...
//   child.kill();
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      mPath = pattern;
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return mPath; }
  std::string file(const std::string& name) const { return mPath + "/" + name; }

  // Copies an executable into this directory under name; returns the copy's path.
  std::string copyOf(const std::string& executable, const std::string& name) const {
    std::string copy = file(name);
    std::filesystem::copy_file(executable, copy, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    return copy;
  }

 private:
  std::string mPath;
};

inline std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ChildOptions {
  // Variables added to the environment (NAME=value); every QUILLET_TEST_* variable of the
  // test's own environment is left out.
  std::vector<std::string> environment;
  // Files for standard output and standard error; empty: /dev/null.
  std::string outFile;
  std::string errFile;
  // Runs the child in a session of its own, without a controlling terminal.
  bool newSession = true;
  // The child's argv[0] when it is not to be the executable's path.
  std::string argv0;
};

class ChildProcess {
 public:
  // words[0] is the executable's path and the child's argv[0].
  explicit ChildProcess(const std::vector<std::string>& words, const ChildOptions& options = {}) {
    std::vector<char*> argv;
    for (const std::string& word : words) {
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    if (!options.argv0.empty()) {
      argv[0] = const_cast<char*>(options.argv0.c_str());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** at = environ; *at != nullptr; ++at) {
      if (std::string(*at).rfind("QUILLET_TEST_", 0) != 0) {
        variables.push_back(*at);
      }
    }
    variables.insert(variables.end(), options.environment.begin(), options.environment.end());
    std::vector<char*> envp;
    for (std::string& variable : variables) {
      envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    addOutput(actions, STDOUT_FILENO, options.outFile);
    addOutput(actions, STDERR_FILENO, options.errFile);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newSession) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }
    if (posix_spawn(&mPid, words[0].c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) {
      mPid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ChildProcess() {
    if (mPid > 0 && !mReaped) {
      ::kill(mPid, SIGKILL);
      wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return mPid; }
  bool started() const { return mPid > 0; }

  // Waits for the end; returns the wait status.
  int wait() {
    if (!mReaped) {
      while (waitpid(mPid, &mStatus, 0) < 0 && errno == EINTR) {
      }
      mReaped = true;
    }
    return mStatus;
  }
  void kill() { ::kill(mPid, SIGKILL); }
  // True while the child runs (neither ended nor reaped).
  bool running() {
    if (mReaped) {
      return false;
    }
    int status = 0;
    pid_t done = waitpid(mPid, &status, WNOHANG);
    if (done == mPid) {
      mStatus = status;
      mReaped = true;
    }
    return done == 0;
  }

 private:
  static void addOutput(posix_spawn_file_actions_t& actions, int fd, const std::string& file) {
    posix_spawn_file_actions_addopen(&actions, fd, file.empty() ? "/dev/null" : file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }

  pid_t mPid = -1;
  int mStatus = 0;
  bool mReaped = false;
};

// The exit status, or 128 plus the signal number for a child that a signal ended (as a
// shell reports it).
inline int shellStatus(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    return 128 + WTERMSIG(waitStatus);
  }
  return WEXITSTATUS(waitStatus);
}

// Waits until the file holds text; false after patience.
inline bool waitForFileText(const std::string& file, const std::string& text,
                            std::chrono::seconds patience = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (readWholeFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The child's shell status, or -1 (after killing it) when it does not end within patience.
inline int waitForChildEnd(ChildProcess& child, std::chrono::seconds patience = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (child.running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      child.kill();
      child.wait();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shellStatus(child.wait());
}
