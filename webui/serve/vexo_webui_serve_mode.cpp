// corvane-serve --webui [--drive KEY:SERIAL]... CONFIG.dl: the web UI's server as the
// program would embed it, for tests, benchmarks and trying the pages out. Each --drive
// marks a Zindle as inserted through the bot manager's test seam (no sound, no user data
// written), so the index page lists it when its key names a host. The key ends at the
// first ':'; the serial is the rest.
//
// While the server runs, the tray icon shows when the desktop has a tray on its session
// bus (and nothing happens when it has none). Its click does nothing here: the program
// waits for its close request without a window, so no callback message has a queue to
// go to.
#include <cstring>
#include <string>
#include <vector>

#include "app/vexo_bot_manager.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "server/serve/corvane_serve_modes.h"
#include "server/wbs_web_server.h"
#include "webui/vexo_tray_icon.h"
#include "webui/vexo_web_server.h"

namespace {

struct FakeDrive {
  std::string key;
  std::string serial;
};

std::vector<FakeDrive>& fakeDrives() {
  static std::vector<FakeDrive> drives;
  return drives;
}

bool takeWebuiOption(const char* option, const char* value) {
  if (std::strcmp(option, "--drive") != 0) {
    return false;
  }
  const char* colon = std::strchr(value, ':');
  if (colon == nullptr || colon == value || colon[1] == '\0') {
    qoErr << "corvane-serve: --drive wants KEY:SERIAL\n";
    return false;
  }
  fakeDrives().push_back({std::string(value, colon), std::string(colon + 1)});
  return true;
}

WbsWebServer* startWebui(DlAtom config) {
  for (const FakeDrive& drive : fakeDrives()) {
    vexoBotManager.insertForTesting(QoSymbol(drive.key.c_str()), QoSymbol(drive.serial.c_str()));
  }
  WbsWebServer* server = startWebServer(config);
  if (server != nullptr && server->isRunning()) {
    setupTrayIcon(nullptr);
    trayIconAdd();
  }
  return server;
}

void stopWebui() {
  trayIconDelete();
  stopWebServer();
}

const CorvaneServeMode webuiMode{"--webui", " [--drive KEY:SERIAL]...", takeWebuiOption, startWebui,
                                 stopWebui};

struct Registration {
  Registration() { corvaneServeAddMode(&webuiMode); }
} registration;

}  // namespace
