// corvane-serve CONFIG.dl: builds the web server of the configuration file, starts it,
// writes "listening on ADDRESS:PORT" to standard output for each listening socket once
// it accepts connections, and runs until SIGTERM, SIGINT or SIGHUP; then it shuts the
// server down in order and ends with 0. A configuration that cannot be read, or a
// server with nothing to listen on, ends with 255 after the server's own lines.
//
// corvane-serve --MODE [--OPTION VALUE]... CONFIG.dl runs a mode that a program built
// into it registered (corvane_serve_modes.h) in place of the plain server.
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "server/serve/corvane_serve_modes.h"
#include "server/text/wbs_ipv4.h"
#include "server/wbs_web_server.h"

namespace {

constexpr int kFailure = 255;
// How long one wait for a close request lasts before it looks again.
constexpr int kCloseWaitMilliseconds = 1000;

// A configuration file parsed into a root of its own, released at the end of the scope.
class ConfigFile {
 public:
  explicit ConfigFile(const char* name) {
    QofPath path(name);
    dlPushRoot(&mRoot);
    mErrors = dlParse(path);
    dlPopRoot();
  }
  ~ConfigFile() { mRoot.release(); }
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  DlAtom root() const { return mRoot; }
  bool isRead() const { return mErrors == 0; }

 private:
  DlAtom mRoot{DL_AGGREGATE};
  u32 mErrors = 0;
};

void waitForCloseRequest() {
  pollfd wait{qopCloseSignalDescriptor(), POLLIN, 0};
  while (!qopCloseRequested()) {
    if (poll(&wait, 1, kCloseWaitMilliseconds) < 0 && errno != EINTR) {
      qoErr << "corvane-serve: waiting for a close request failed: " << qopErrorText(errno) << "\n";
      return;
    }
    qopTakeCloseSignals();
  }
}

std::vector<const CorvaneServeMode*>& modes() {
  static std::vector<const CorvaneServeMode*> registered;
  return registered;
}

const CorvaneServeMode* findMode(const char* option) {
  for (const CorvaneServeMode* mode : modes()) {
    if (std::strcmp(mode->option, option) == 0) {
      return mode;
    }
  }
  return nullptr;
}

// The server of the mode, or the plain one; stopped as the mode says at the end of the
// scope.
class RunningServer {
 public:
  RunningServer(const CorvaneServeMode* mode, DlAtom config) : mMode(mode) {
    if (mode != nullptr) {
      mServer = mode->start(config);
    } else {
      mOwned = std::make_unique<WbsWebServer>(config);
      mOwned->start(config);
      mServer = mOwned.get();
    }
  }
  ~RunningServer() {
    if (mMode != nullptr) {
      mMode->stop();
    }
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  WbsWebServer* server() const { return mServer; }

 private:
  const CorvaneServeMode* mMode;
  std::unique_ptr<WbsWebServer> mOwned;
  WbsWebServer* mServer = nullptr;
};

int serve(const char* configName, const CorvaneServeMode* mode) {
  ConfigFile config(configName);
  if (!config.isRead()) {
    qoErr << "corvane-serve: cannot use the configuration \"" << configName << "\"\n";
    return kFailure;
  }
  RunningServer running(mode, config.root());
  WbsWebServer* server = running.server();
  if (server == nullptr || !server->isRunning()) {
    qoErr << "corvane-serve: nothing to listen on\n";
    return kFailure;
  }
  for (const WbsSocket* socket : server->listenSockets()) {
    qoOut << "listening on " << WbsIPv4{server->listenAddress()} << ":" << socket->localPort() << "\n";
  }
  qoOut << qoFlush();
  waitForCloseRequest();
  return 0;
}

void writeUsage() {
  qoErr << "usage: corvane-serve CONFIG.dl\n";
  for (const CorvaneServeMode* mode : modes()) {
    qoErr << "       corvane-serve " << mode->option << mode->usage << " CONFIG.dl\n";
  }
}

// The mode of the arguments (null: none), its options taken, and the configuration's
// name; false when they do not fit the usage or the mode refused an option.
bool readArguments(int argc, char** argv, const CorvaneServeMode** mode, const char** configName) {
  *mode = argc >= 2 ? findMode(argv[1]) : nullptr;
  *configName = nullptr;
  for (int i = *mode == nullptr ? 1 : 2; i < argc; ++i) {
    bool isOption = std::strncmp(argv[i], "--", 2) == 0 && i + 1 < argc;
    if (isOption && *mode != nullptr) {
      if (!(*mode)->takeOption(argv[i], argv[i + 1])) {
        return false;
      }
      ++i;
    } else if (*configName == nullptr && !isOption) {
      *configName = argv[i];
    } else {
      return false;
    }
  }
  return *configName != nullptr;
}

}  // namespace

void corvaneServeAddMode(const CorvaneServeMode* mode) { modes().push_back(mode); }

int main(int argc, char** argv) {
  const CorvaneServeMode* mode = nullptr;
  const char* configName = nullptr;
  if (!readArguments(argc, argv, &mode, &configName)) {
    writeUsage();
    return kFailure;
  }
  // Before the server exists, so that a close request during its start is kept.
  if (!qopInstallCloseSignals()) {
    qoErr << "corvane-serve: cannot catch close signals: " << qopErrorText(errno) << "\n";
    return kFailure;
  }
  return serve(configName, mode);
}
