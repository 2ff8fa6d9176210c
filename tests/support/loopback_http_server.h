// LoopbackHttpServer: a scriptable HTTP server on 127.0.0.1 for tests of downloads, run
// as a child process (loopback_http_server.py) for the life of the object.
//
//   LoopbackHttpServer server;
//   server.route("/manifest.txt", LoopbackReply::ok(manifestText));
//   server.route("/pack.frk", {LoopbackReply::file(badPack), LoopbackReply::file(goodPack)});
//   server.route("/slow", LoopbackReply::stall(30));
//   server.route("/drip", LoopbackReply::trickle(0.5));   // a byte every half second
//   server.route("/flood", LoopbackReply::endless());     // a body that never ends
//   server.serveDirectory(packDir);            // other targets: files of that directory
//   download(server.url("/manifest.txt"));
//   EXPECT_EQ(server.requests(), (std::vector<std::string>{"GET /manifest.txt"}));
//
// The test binds the listening socket itself on a free port of 127.0.0.1 and hands it to
// the server, so the port is known at once and no request can be lost while the server
// starts: a connection waits in the socket's queue until the server takes it. A route
// holds one reply per attempt, the last repeating; changing a route's replies starts its
// attempt count afresh. Every request is logged, in order, before it is answered.
//
// The constructor also sets no_proxy to "*" in the test's environment, so that a proxy
// configured on the test machine never sees (or answers for) a loopback request.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"

struct LoopbackReply {
  int mStatus = 200;
  std::string mBody;
  // Served in place of mBody when set: the file's bytes as they are at the request.
  std::string mBodyFile;
  std::vector<std::pair<std::string, std::string>> mHeaders;
  // Accepts the request, then sends nothing for this many seconds and closes.
  double mStallSeconds = 0;
  // Sends the status and headers, then one body byte every this many seconds.
  double mTrickleSeconds = 0;
  // Sends the status and headers, then body bytes as fast as the client takes them.
  bool mEndless = false;
  // Closes the connection without an answer.
  bool mClose = false;

  static LoopbackReply ok(std::string body) { return status(200, std::move(body)); }
  static LoopbackReply status(int code, std::string body = "") {
    LoopbackReply reply;
    reply.mStatus = code;
    reply.mBody = std::move(body);
    return reply;
  }
  static LoopbackReply redirect(int code, std::string location) {
    LoopbackReply reply = status(code);
    reply.mHeaders.emplace_back("Location", std::move(location));
    return reply;
  }
  static LoopbackReply file(std::string path) {
    LoopbackReply reply;
    reply.mBodyFile = std::move(path);
    return reply;
  }
  static LoopbackReply stall(double seconds) {
    LoopbackReply reply;
    reply.mStallSeconds = seconds;
    return reply;
  }
  // Neither a trickle nor an endless body states its length; each goes on until the
  // client goes away (or two minutes have passed).
  static LoopbackReply trickle(double secondsPerByte) {
    LoopbackReply reply;
    reply.mTrickleSeconds = secondsPerByte;
    return reply;
  }
  static LoopbackReply endless() {
    LoopbackReply reply;
    reply.mEndless = true;
    return reply;
  }
  static LoopbackReply closeWithoutAnswer() {
    LoopbackReply reply;
    reply.mClose = true;
    return reply;
  }
};

class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    setenv("no_proxy", "*", 1);
    int listener = listenOnLoopback(mPort);
    if (listener < 0) {
      return;
    }
    writeScript();
    start(listener);
    close(listener);
  }
  ~LoopbackHttpServer() {
    if (mPid <= 0) {
      return;
    }
    ::kill(mPid, SIGTERM);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  bool started() const { return mPid > 0; }
  unsigned port() const { return mPort; }
  // "http://127.0.0.1:<port>" followed by target (which starts with "/").
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + target;
  }

  // The replies to target (the exact request target, query included), one per attempt.
  void route(const std::string& target, std::vector<LoopbackReply> replies) {
    mRoutes[target] = std::move(replies);
    writeScript();
  }
  void route(const std::string& target, LoopbackReply reply) {
    route(target, std::vector<LoopbackReply>{std::move(reply)});
  }
  // Targets without a route are answered with the files of directory (404 when absent).
  void serveDirectory(const std::string& directory) {
    mDirectory = directory;
    writeScript();
  }

  // The requests so far, in order, each as "<method> <target>".
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::ifstream log(mFiles.file("requests.log"));
    for (std::string line; std::getline(log, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  void clearRequests() { std::ofstream(mFiles.file("requests.log"), std::ios::trunc); }

  // A port of 127.0.0.1 on which nothing listens (just freed), for refused connections.
  static unsigned closedPort() {
    unsigned port = 0;
    int socket = boundLoopbackSocket(port);
    if (socket >= 0) {
      close(socket);
    }
    return port;
  }

 private:
  static int boundLoopbackSocket(unsigned& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (fd >= 0) {
        close(fd);
      }
      return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
  }

  static int listenOnLoopback(unsigned& port) {
    int fd = boundLoopbackSocket(port);
    if (fd >= 0 && listen(fd, 64) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static std::string scriptPath() {
    std::string header = __FILE__;
    return header.substr(0, header.find_last_of('/') + 1) + "loopback_http_server.py";
  }

  // The child gets the socket as descriptor 3. It is moved above 3 first, because a
  // dup2 onto itself would keep its close-on-exec flag.
  void start(int listener) {
    int handOver = fcntl(listener, F_DUPFD_CLOEXEC, 10);
    if (handOver < 0) {
      return;
    }
    std::vector<std::string> words = {"python3",        scriptPath(),
                                      "--listen-fd",    "3",
                                      "--script",       mFiles.file("script.json"),
                                      "--log",          mFiles.file("requests.log")};
    std::vector<char*> argv;
    for (std::string& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, handOver, 3);
    if (posix_spawnp(&mPid, "python3", &actions, nullptr, argv.data(), environ) != 0) {
      mPid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(handOver);
  }

  static std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) {
      text += digits[byte >> 4];
      text += digits[byte & 15];
    }
    return text;
  }

  static std::string quoted(const std::string& text) {
    std::string json = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        json += '\\';
        json += static_cast<char>(c);
      } else if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", c);
        json += escape;
      } else {
        json += static_cast<char>(c);
      }
    }
    return json + "\"";
  }

  static std::string replyJson(const LoopbackReply& reply) {
    std::ostringstream json;
    json << "{\"status\": " << reply.mStatus << ", \"headers\": [";
    for (size_t i = 0; i < reply.mHeaders.size(); ++i) {
      json << (i > 0 ? ", " : "") << "[" << quoted(reply.mHeaders[i].first) << ", "
           << quoted(reply.mHeaders[i].second) << "]";
    }
    json << "]";
    if (!reply.mBodyFile.empty()) {
      json << ", \"body_file\": " << quoted(reply.mBodyFile);
    } else {
      json << ", \"body_hex\": \"" << hex(reply.mBody) << "\"";
    }
    if (reply.mStallSeconds > 0) {
      json << ", \"stall\": " << reply.mStallSeconds;
    }
    if (reply.mTrickleSeconds > 0) {
      json << ", \"trickle\": " << reply.mTrickleSeconds;
    }
    if (reply.mEndless) {
      json << ", \"endless\": true";
    }
    if (reply.mClose) {
      json << ", \"close\": true";
    }
    return json.str() + "}";
  }

  // Written beside and renamed over the old script, so the server never reads half of it.
  void writeScript() const {
    std::ostringstream json;
    json << "{\"directory\": " << quoted(mDirectory) << ", \"routes\": {";
    const char* separator = "";
    for (const auto& [target, replies] : mRoutes) {
      json << separator << quoted(target) << ": [";
      for (size_t i = 0; i < replies.size(); ++i) {
        json << (i > 0 ? ", " : "") << replyJson(replies[i]);
      }
      json << "]";
      separator = ", ";
    }
    json << "}}\n";
    std::string path = mFiles.file("script.json");
    std::ofstream(path + ".new", std::ios::binary | std::ios::trunc) << json.str();
    std::error_code ignored;
    std::filesystem::rename(path + ".new", path, ignored);
  }

  TempDir mFiles;
  unsigned mPort = 0;
  pid_t mPid = -1;
  std::map<std::string, std::vector<LoopbackReply>> mRoutes;
  std::string mDirectory;
};
