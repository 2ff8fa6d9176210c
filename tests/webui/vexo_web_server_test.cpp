// The web server start-up and its monitor with real listening sockets on loopback, and
// the index page read by many workers while the main thread inserts and removes drives.
#include "webui/vexo_web_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qou_debug_token.h"
#include "vexo_webui_fixture.h"
#include "webui/vexo_index.h"

namespace {

// A configuration of the index page on 127.0.0.1 at a free port (with hosts), or of no
// host at all.
std::string webuiConfig(const std::string& root, bool withHosts) {
  std::string text =
      "listenAddress = \"127.0.0.1\"; defaultListenPort = " + std::to_string(freeLoopbackPort()) + ";";
  return withHosts ? text + webuiHosts(root) : text;
}

class StartedServer {
 public:
  explicit StartedServer(bool withHosts) : mConfig(webuiConfig(mDir.path(), withHosts)) {
    std::ofstream(mDir.file("index.tpl")) << kIndexTemplate;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server = startWebServer(mConfig.root());
  }
  ~StartedServer() {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    stopWebServer();
  }
  StartedServer(const StartedServer&) = delete;
  StartedServer& operator=(const StartedServer&) = delete;

  WbsWebServer* server = nullptr;

 private:
  TempDir mDir;
  WebuiDl mConfig;
};

u32 lineCount(const std::string& text) {
  u32 count = 0;
  for (char c : text) {
    count += c == '\n' ? 1 : 0;
  }
  return count;
}

TEST(WebServerStart, ServesTheIndexPageOfItsOwnLibrary) {
  StartedServer started(true);
  ASSERT_NE(started.server, nullptr);
  EXPECT_EQ(vexoWebServer(), started.server);
  EXPECT_TRUE(started.server->isRunning());
  WbsHttpTransaction tx;
  ASSERT_TRUE(parseGet(*started.server, tx, "/"));
  tx.request()->port = started.server->listenSockets()[0]->localPort();
  WbsWorkerState state;
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  started.server->handleTransaction(&tx, &state);
  EXPECT_EQ(tx.response()->status, 200u);
  EXPECT_NE(std::string(tx.response()->content.text()).find("No Zindle"), std::string::npos);
}

TEST(WebServerMonitor, SilentWithoutSpawnYetRunning) {
  StartedServer started(true);
  QoCaptureSink lines(qoErr, QoCaptureSink::kSilence);
  qoSleepMsec(700);
  EXPECT_TRUE(webServerMonitorRunning());
  EXPECT_EQ(lines.text(), "");
}

TEST(WebServerMonitor, StatusLinesWithSpawn) {
  // Tokens are set before the threads start, as the command line sets them.
  qouDebugTokenEnable(QoSymbol("spawn"));
  std::string text;
  {
    StartedServer started(true);
    QoCaptureSink lines(qoErr, QoCaptureSink::kSilence);
    qoSleepMsec(900);
    text = lines.text();
  }
  qouDebugTokenDisable(QoSymbol("spawn"));
  EXPECT_GE(lineCount(text), 2u) << text;
  EXPECT_EQ(text.rfind("20", 0), 0u) << "each line opens with the date: " << text;
}

TEST(WebServerMonitor, EndsWhenNothingListens) {
  StartedServer started(false);
  ASSERT_NE(started.server, nullptr);
  EXPECT_FALSE(started.server->isRunning());
  qoSleepMsec(600);
  EXPECT_FALSE(webServerMonitorRunning());
}

TEST(WebServerMonitor, StopEndsTheMonitorAndFreesTheServer) {
  {
    StartedServer started(true);
    EXPECT_TRUE(webServerMonitorRunning());
  }
  EXPECT_FALSE(webServerMonitorRunning());
  EXPECT_EQ(vexoWebServer(), nullptr);
}

// Workers load the page while the main thread inserts and removes drives, as the device
// handling does; run under ThreadSanitizer by make tsan.
TEST(VexoIndexThreads, DrivesChangeWhileWorkersLoadThePage) {
  WebuiSite site;
  VexoIndex index;
  ASSERT_TRUE(index.configure("templateFile = \"index.tpl\";", site.directory().c_str()));
  std::atomic<bool> done{false};
  std::atomic<u32> bad{0};
  std::atomic<u32> pages{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (!done.load()) {
        WbsHttpTransaction tx;
        if (!parseGet(*site.server, tx, "/") || !index.handle(&tx) || tx.response()->status != 200) {
          ++bad;
        }
        ++pages;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    vexoBotManager.insertForTesting(QoSymbol("alpha"), QoSymbol("SN-1"));
    vexoBotManager.insertForTesting(QoSymbol("gamma"), QoSymbol("SN-2"));
    vexoBotManager.removeForTesting(QoSymbol("alpha"));
    vexoBotManager.removeForTesting(QoSymbol("gamma"));
  }
  while (pages.load() < 200) {
    qoSleepMsec(1);
  }
  done.store(true);
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(bad.load(), 0u);
}

}  // namespace
