// corvane-serve CONFIG.dl: builds the web server of the configuration file, starts it,
// writes "listening on ADDRESS:PORT" to standard output for each listening socket once
// it accepts connections, and runs until SIGTERM, SIGINT or SIGHUP; then it shuts the
// server down in order and ends with 0. A configuration that cannot be read, or a
// server with nothing to listen on, ends with 255 after the server's own lines.
#include <poll.h>

#include <cerrno>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/platform/qop_close_signals.h"
#include "libs/platform/qop_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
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

int serve(const char* configName) {
  ConfigFile config(configName);
  if (!config.isRead()) {
    qoErr << "corvane-serve: cannot use the configuration \"" << configName << "\"\n";
    return kFailure;
  }
  WbsWebServer server(config.root());
  server.start(config.root());
  if (!server.isRunning()) {
    qoErr << "corvane-serve: nothing to listen on\n";
    return kFailure;
  }
  for (const WbsSocket* socket : server.listenSockets()) {
    qoOut << "listening on " << WbsIPv4{server.listenAddress()} << ":" << socket->localPort() << "\n";
  }
  qoOut << qoFlush();
  waitForCloseRequest();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    qoErr << "usage: corvane-serve CONFIG.dl\n";
    return kFailure;
  }
  // Before the server exists, so that a close request during its start is kept.
  if (!qopInstallCloseSignals()) {
    qoErr << "corvane-serve: cannot catch close signals: " << qopErrorText(errno) << "\n";
    return kFailure;
  }
  return serve(argv[1]);
}
