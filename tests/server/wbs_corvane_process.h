// corvane-serve as a child process for the wire tests: a temporary directory of its own
// for the configuration, the output and whatever files a test serves, a free loopback
// port, and SIGTERM to stop it.
//
//   CorvaneProcess serve;
//   ASSERT_TRUE(serve.start("host = { hostname = \"localhost:" + serve.portText() + "\"; ... };"))
//       << serve.errors();
//   std::string page = wbsRunCommand("curl -sS " + serve.url("/index.html"));
#pragma once

#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/wbs_socket.h"
#include "support/child_process.h"

// A port that nothing listens on just now (the kernel's choice for port 0).
inline int wbsFreeLoopbackPort() {
  WbsSocket probe(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  return static_cast<int>(probe.localPort());
}

// The standard output of a shell command.
inline std::string wbsRunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
      output.append(chunk, got);
    }
    pclose(pipe);
  }
  return output;
}

class CorvaneProcess {
 public:
  CorvaneProcess() : mPort(wbsFreeLoopbackPort()) {}
  ~CorvaneProcess() { stop(); }
  CorvaneProcess(const CorvaneProcess&) = delete;
  CorvaneProcess& operator=(const CorvaneProcess&) = delete;

  // Writes config as serve.dl and starts corvane-serve on it; true once it listens, at
  // most 20 s later.
  bool start(const std::string& config) {
    std::ofstream(mDir.file("serve.dl")) << config;
    ChildOptions options;
    options.outFile = mDir.file("out.txt");
    options.errFile = mDir.file("err.txt");
    mChild = std::make_unique<ChildProcess>(
        std::vector<std::string>{CORVANE_SERVE_BINARY, mDir.file("serve.dl")}, options);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!isListening() && std::chrono::steady_clock::now() < deadline && mChild->running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return isListening();
  }

  bool isListening() const {
    return readWholeFile(mDir.file("out.txt")).find("listening on") != std::string::npos;
  }
  int port() const { return mPort; }
  std::string portText() const { return std::to_string(mPort); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + portText() + path; }
  std::string errors() const { return readWholeFile(mDir.file("err.txt")); }
  pid_t pid() const { return mChild->pid(); }
  const std::string& directory() const { return mDir.path(); }
  std::string file(const std::string& name) const { return mDir.file(name); }

  // SIGTERM, then the exit status (-1 when it does not end within limit).
  int stop(std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (!mChild || !mChild->running()) {
      return mStatus;
    }
    kill(mChild->pid(), SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (mChild->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (mChild->running()) {
      mChild->kill();
      mChild->wait();
      return mStatus = -1;
    }
    return mStatus = shellStatus(mChild->wait());
  }

 private:
  TempDir mDir;
  int mPort;
  std::unique_ptr<ChildProcess> mChild;
  int mStatus = -1;
};
