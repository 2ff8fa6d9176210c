// Fixtures of the web UI tests: a site in a temporary directory (the index template and
// a configuration of hosts), its server built in process with "VexoHandler", requests
// read by the server's own parser, and drives marked as inserted in the bot manager.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/vexo_bot_manager.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_symbol.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"
#include "server/wbs_worker_state.h"
#include "support/child_process.h"
#include "webui/vexo_handler_lib.h"
#include "webui/vexo_web_server.h"

inline const char* const kIndexTemplate =
    "[PAGE]\n<html><body>$$(BODY)</body></html>\n"
    "[INDEX_PAGE]\n<ul>$$(INDEX_ZINDLE_SECTION)</ul><p>$$(REQ_HOST)</p>\n"
    "[INDEX_ZINDLE_ITEM]\n<li>$$(INDEX_ZINDLE_ITEM_LINK) [$$(INDEX_ZINDLE_ITEM_SERIAL)]</li>\n"
    "[INDEX_ZINDLE_NONE]\n<li class=\"none\">No Zindle $$(REQ_PORT)</li>\n";

// A DL text parsed into a root of its own, released at the end of the scope.
class WebuiDl {
 public:
  explicit WebuiDl(const std::string& text) {
    dlPushRoot(&mRoot);
    mErrors = dlParse(text.c_str(), QoSymbol("test"));
    dlPopRoot();
  }
  ~WebuiDl() { mRoot.release(); }
  WebuiDl(const WebuiDl&) = delete;
  WebuiDl& operator=(const WebuiDl&) = delete;

  DlAtom root() const { return mRoot; }
  u32 errors() const { return mErrors; }

 private:
  DlAtom mRoot{DL_AGGREGATE};
  u32 mErrors = 0;
};

// The web UI's host "localhost" with the index page, and a host named after the drive
// key "alpha" and the hostile label "<b>bold</b>" (host names are patterns, and the
// pattern engine reads bare '<' and '>' as word edges): a drive is listed when its key
// names a host.
inline std::string webuiHosts(const std::string& root) {
  return "host = [ { hostname = [\"localhost\", \"127.0.0.1\"]; fileRoot = \"" + root +
         "\"; handler = [ { type = \"VexoIndex\"; config = { templateFile = \"index.tpl\"; }; } ]; },"
         " { hostname = [\"alpha\", \"[<]b[>]bold[<]/b[>]\"]; } ];";
}

// The site, its server built and its hosts made, without listening; the server is the
// one the index page reads while the fixture lives.
class WebuiSite {
 public:
  WebuiSite() : mConfig(webuiHosts(mDir.path())) {
    std::ofstream(mDir.file("index.tpl")) << kIndexTemplate;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server = std::make_unique<WbsWebServer>(mConfig.root());
    server->addHandlerLib(QoSymbol(vexoHandlerLibName), vexoCreateRequestHandler, vexoDestroyRequestHandler,
                          vexoListRequestHandlerTypes);
    DlAtom hosts = dlFind(mConfig.root(), "host");
    for (u32 i = 0; i < hosts.array()->length(); ++i) {
      server->configureHost(hosts.array()->get(i));
    }
    vexoSetWebServerForTesting(server.get());
  }
  ~WebuiSite() {
    vexoSetWebServerForTesting(nullptr);
    for (const std::string& key : mInserted) {
      vexoBotManager.removeForTesting(QoSymbol(key.c_str()));
    }
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server.reset();
  }
  WebuiSite(const WebuiSite&) = delete;
  WebuiSite& operator=(const WebuiSite&) = delete;

  void insert(const std::string& key, const std::string& serial) {
    vexoBotManager.insertForTesting(QoSymbol(key.c_str()), QoSymbol(serial.c_str()));
    mInserted.push_back(key);
  }
  const std::string& directory() const { return mDir.path(); }

  std::unique_ptr<WbsWebServer> server;

 private:
  TempDir mDir;
  WebuiDl mConfig;
  std::vector<std::string> mInserted;
};

// A GET of target with the Host header host, read by the server's parser into tx.
inline bool parseGet(const WbsWebServer& server, WbsHttpTransaction& tx, const std::string& target,
                     const std::string& host = "localhost") {
  std::string bytes = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  tx.reset();
  WbsLineReader reader(nullptr);
  reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
  WbsWorkerState state;
  if (server.parseRequest(reader, &tx, &state) != WBS_PARSE_OK) {
    return false;
  }
  tx.request()->port = 80;
  return true;
}

// A loopback port that nothing listened on a moment ago (the kernel's choice for port 0).
inline int freeLoopbackPort() {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}
