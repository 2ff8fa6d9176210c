#include "webui/vexo_web_server.h"

#include <atomic>
#include <memory>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_thread.h"
#include "server/wbs_debug_tokens.h"
#include "server/wbs_web_server.h"
#include "webui/vexo_handler_lib.h"

namespace {

// The server of startWebServer, owned here until stopWebServer.
std::unique_ptr<WbsWebServer> ownedServer;
std::atomic<WbsWebServer*> currentServer{nullptr};
std::atomic<bool> monitorStopAsked{false};
std::atomic<bool> monitorRunning{false};
QoThread monitorThread;

}  // namespace

WbsWebServer* startWebServer(DlAtom config) {
  stopWebServer();
  ownedServer = std::make_unique<WbsWebServer>(config);
  WbsWebServer* server = ownedServer.get();
  currentServer.store(server);
  // Before start: the configuration's hosts make their "VexoIndex" handlers there.
  server->addHandlerLib(QoSymbol(vexoHandlerLibName), vexoCreateRequestHandler, vexoDestroyRequestHandler,
                        vexoListRequestHandlerTypes);
  server->start(config);
  monitorStopAsked.store(false);
  monitorRunning.store(true);
  if (!monitorThread.start(serverMonitorLoop, server)) {
    monitorRunning.store(false);
    qoErr << "Failed to start the web server monitor\n";
  }
  return server;
}

void stopWebServer() {
  monitorStopAsked.store(true);
  monitorThread.join();
  currentServer.store(nullptr);
  ownedServer.reset();
}

bool webServerMonitorRunning() { return monitorRunning.load(); }

WbsWebServer* vexoWebServer() { return currentServer.load(); }

void vexoSetWebServerForTesting(WbsWebServer* server) { currentServer.store(server); }

u32 serverMonitorLoop(void* argument) {
  const WbsWebServer* server = static_cast<const WbsWebServer*>(argument);
  qoSleepUsec(kServerMonitorStepUsec);
  while (!monitorStopAsked.load() && server->isRunning()) {
    if (wbsSpawnToken.isEnabled()) {
      server->printStatusLine(qoErr);
    }
    qoSleepUsec(kServerMonitorStepUsec);
  }
  monitorRunning.store(false);
  return 0;
}
