#include "server/wbs_dispatcher.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_connection.h"
#include "server/wbs_socket.h"
#include "server/wbs_written_text.h"
#include "support/raw_http_client.h"

namespace {

using namespace std::chrono_literals;

constexpr u32 kBannedClient = 0x7F000002;  // 127.0.0.2

// Answers "ok" to one receive, or to every receive until the stop (keep-alive); can hold
// every connection at a gate, and notes the most workers it saw running.
class StubServer : public WbsConnectionServer {
 public:
  enum Mode { kOneReply, kUntilStop, kNothing };
  explicit StubServer(Mode mode) : mMode(mode) {}

  void serveConnection(WbsConnection& connection, u32, WbsWorkerState&) override {
    u32 workers = mDispatcher->workerCount();
    u32 seen = mMostWorkers.load();
    while (workers > seen && !mMostWorkers.compare_exchange_weak(seen, workers)) {
    }
    mStarted.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(mGateLock);
      mGateOpened.wait_for(lock, 10s, [this] { return mGateOpen; });
    }
    if (mMode == kOneReply) {
      QoCbuf request;
      if (connection.recv(request)) {
        connection.send("ok", 2);
      }
    }
    while (mMode == kUntilStop && !mDispatcher->isStopping()) {
      QoCbuf request;
      if (connection.recv(request)) {
        connection.send("ok", 2);
      }
    }
    mServed.fetch_add(1);
  }
  bool isBannedAddress(u32 address) const override { return address == kBannedClient; }

  void closeGate() { mGateOpen = false; }
  void openGate() {
    std::lock_guard<std::mutex> lock(mGateLock);
    mGateOpen = true;
    mGateOpened.notify_all();
  }

  WbsDispatcher* mDispatcher = nullptr;
  std::atomic<u32> mStarted{0};
  std::atomic<u32> mServed{0};
  std::atomic<u32> mMostWorkers{0};

 private:
  Mode mMode;
  std::mutex mGateLock;
  std::condition_variable mGateOpened;
  bool mGateOpen = true;
};

WbsWorkerSettings quickSettings(u32 minWorkers) {
  WbsWorkerSettings settings;
  settings.minWorkers = minWorkers;
  settings.stopPauseMicroseconds = 0;
  return settings;
}

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A connection whose other end the test keeps, to see it answered or closed.
struct PairedConnection {
  WbsConnection* connection = nullptr;
  int peer = -1;
  PairedConnection() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
      connection = new WbsConnection(ends[0], 0x7F000001, 0x7F000001);
      peer = ends[1];
    }
  }
  ~PairedConnection() { ::close(peer); }
  // True when the dispatcher's side was closed (EOF at the peer).
  bool closedByServer() {
    char byte;
    return ::recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
  }
};

std::string statisticsOf(WbsDispatcher& dispatcher) {
  return writtenText([&](QoCbuf& out) { out << dispatcher; });
}

TEST(WbsDispatcher, ServesClientsAndStopsInOrder) {
  StubServer server(StubServer::kOneReply);
  WbsDispatcher dispatcher(server, quickSettings(2));
  server.mDispatcher = &dispatcher;
  dispatcher.startWorkers();
  ASSERT_TRUE(dispatcher.listen(0, INADDR_LOOPBACK));
  u32 port = dispatcher.listenPort(0);

  std::atomic<u32> answered{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < 8; ++client) {
    clients.emplace_back([&] {
      for (int request = 0; request < 5; ++request) {
        answered += rawExchange(port, "hi", 3000) == "ok" ? 1 : 0;
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(answered.load(), 40u);

  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  dispatcher.stop();
  EXPECT_EQ(capture.text(),
            "waiting for 1 listen threads to terminate...done.\n"
            "waiting for 2 worker threads to terminate...done.\n");
  EXPECT_EQ(dispatcher.workerCount(), 0u);
  RawHttpClient late(port);
  EXPECT_FALSE(late.isConnected());
}

TEST(WbsDispatcher, StatisticsLine) {
  StubServer server(StubServer::kNothing);
  WbsDispatcher dispatcher(server, quickSettings(2));
  server.mDispatcher = &dispatcher;
  dispatcher.startWorkers();
  ASSERT_TRUE(eventually([&] { return statisticsOf(dispatcher).find("slee slee") != std::string::npos; }));
  EXPECT_EQ(statisticsOf(dispatcher), "Queued: 0/0, Handled: 0, Workers: 2     slee slee ");

  PairedConnection pairs[3];
  for (PairedConnection& pair : pairs) {
    dispatcher.push(pair.connection, 8080);
  }
  ASSERT_TRUE(eventually([&] { return server.mServed.load() == 3; }));
  EXPECT_NE(statisticsOf(dispatcher).find("Queued: 0/0, Handled: 3, Workers: 2     "), std::string::npos);
  EXPECT_NE(statisticsOf(dispatcher).find("Handled: 0,"), std::string::npos);
  for (PairedConnection& pair : pairs) {
    EXPECT_TRUE(pair.closedByServer());
  }
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  dispatcher.stop();
}

struct SpawnCase {
  const char* name;
  u32 maxWorkers;
  u32 numSleeps;
  u32 queued;
  u32 mostWorkers;  // the most that may run at once
  bool temporaryStays;
};

// With one permanent worker held at a gate while connections pile up, each pop that
// sees more than ten waiting starts a temporary worker; the
// number of workers never passes the maximum, and temporary workers end after their
// empty waits unless they may never end by idleness.
TEST(WbsDispatcher, TemporaryWorkers) {
  const SpawnCase cases[] = {
      {"eleven queued", 8, 30, 11, 2, false},
      {"twelve queued: the pops at 12 and 11 both start one", 8, 30, 12, 3, false},
      {"capped at three", 3, 30, 60, 3, false},
      {"no idle end", 8, 0, 11, 2, true},
      {"ten queued spawn nothing", 8, 30, 10, 1, false},
  };
  for (const SpawnCase& spawn : cases) {
    SCOPED_TRACE(spawn.name);
    StubServer server(StubServer::kNothing);
    WbsWorkerSettings settings = quickSettings(1);
    settings.maxWorkers = spawn.maxWorkers;
    settings.workerNumSleeps = spawn.numSleeps;
    WbsDispatcher dispatcher(server, settings);
    server.mDispatcher = &dispatcher;
    server.closeGate();
    dispatcher.startWorkers();
    std::vector<std::unique_ptr<PairedConnection>> pairs;
    pairs.push_back(std::make_unique<PairedConnection>());
    dispatcher.push(pairs.back()->connection, 80);
    ASSERT_TRUE(eventually([&] { return server.mStarted.load() == 1; }));
    for (u32 at = 0; at < spawn.queued; ++at) {
      pairs.push_back(std::make_unique<PairedConnection>());
      dispatcher.push(pairs.back()->connection, 80);
    }
    server.openGate();
    ASSERT_TRUE(eventually([&] { return server.mServed.load() == spawn.queued + 1; }));
    if (spawn.mostWorkers > 1) {
      ASSERT_TRUE(eventually([&] { return server.mMostWorkers.load() == spawn.mostWorkers; }));
    }
    EXPECT_LE(server.mMostWorkers.load(), spawn.mostWorkers);
    if (spawn.temporaryStays) {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(dispatcher.workerCount(), 2u);
    } else {
      EXPECT_TRUE(eventually([&] { return dispatcher.workerCount() == 1; }, 2s));
    }
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    dispatcher.stop();
    EXPECT_EQ(dispatcher.workerCount(), 0u);
  }
}

// Without workers nothing takes a connection: 900 wait, the 901st is closed at once, and
// the stop closes the waiting ones instead of leaking them.
TEST(WbsDispatcher, QueueBoundAndQueuedAtStop) {
  StubServer server(StubServer::kNothing);
  WbsDispatcher dispatcher(server, quickSettings(0));
  server.mDispatcher = &dispatcher;
  {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    dispatcher.startWorkers();
    EXPECT_EQ(capture.text(), "Warning: spawnMinWorkers is 0: no worker will take a connection\n");
  }
  PairedConnection first;
  EXPECT_TRUE(dispatcher.push(first.connection, 80));
  for (u32 at = 1; at < WbsDispatcher::kMaxIncoming; ++at) {
    ASSERT_TRUE(dispatcher.push(new WbsConnection(WbsSocket::kNoHandle, 0, 0), 80));
  }
  PairedConnection extra;
  EXPECT_FALSE(dispatcher.push(extra.connection, 80));
  EXPECT_TRUE(extra.closedByServer());
  EXPECT_EQ(statisticsOf(dispatcher), "Queued: 900/0, Handled: 0, Workers: 0     ");
  EXPECT_FALSE(first.closedByServer());
  dispatcher.stop();
  EXPECT_TRUE(first.closedByServer());
}

TEST(WbsDispatcher, BannedClientIsClosedUnanswered) {
  StubServer server(StubServer::kOneReply);
  WbsDispatcher dispatcher(server, quickSettings(1));
  server.mDispatcher = &dispatcher;
  dispatcher.startWorkers();
  ASSERT_TRUE(dispatcher.listen(0, INADDR_LOOPBACK));
  RawHttpClient banned(dispatcher.listenPort(0), "127.0.0.2");
  ASSERT_TRUE(banned.isConnected());
  banned.send("hi");
  EXPECT_EQ(banned.readUntilClosed(3000), "");
  EXPECT_TRUE(banned.closedByPeer());
  EXPECT_EQ(rawExchange(dispatcher.listenPort(0), "hi", 3000), "ok");
  EXPECT_EQ(server.mServed.load(), 1u);
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  dispatcher.stop();
}

// A client that keeps its connection busy does not hold the stop: the loop ends at its
// next request.
TEST(WbsDispatcher, StopEndsBusyKeepAliveClient) {
  StubServer server(StubServer::kUntilStop);
  WbsDispatcher dispatcher(server, quickSettings(2));
  server.mDispatcher = &dispatcher;
  dispatcher.startWorkers();
  ASSERT_TRUE(dispatcher.listen(0, INADDR_LOOPBACK));
  RawHttpClient client(dispatcher.listenPort(0));
  std::atomic<bool> done{false};
  std::thread talker([&] {
    while (!done && client.send("hi")) {
      client.readUntil("ok", 200);
      std::this_thread::sleep_for(50ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return server.mStarted.load() == 1; }));
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  auto before = std::chrono::steady_clock::now();
  dispatcher.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  done = true;
  talker.join();
  EXPECT_EQ(server.mServed.load(), 1u);
}

TEST(WbsDispatcher, PortInUseLeavesTheOthersServed) {
  WbsSocket holder(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  ASSERT_TRUE(holder.isValid());
  StubServer server(StubServer::kOneReply);
  WbsDispatcher dispatcher(server, quickSettings(1));
  server.mDispatcher = &dispatcher;
  dispatcher.startWorkers();
  {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(dispatcher.listen(holder.localPort(), INADDR_LOOPBACK));
    EXPECT_NE(capture.text().find("Failed to bind socket on port"), std::string::npos);
  }
  ASSERT_TRUE(dispatcher.listen(0, INADDR_LOOPBACK));
  EXPECT_EQ(rawExchange(dispatcher.listenPort(0), "hi", 3000), "ok");
  // A socket that its owner keeps is served the same way and outlives the stop.
  WbsSocket kept(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  ASSERT_TRUE(dispatcher.serveOn(kept, kept.localPort()));
  EXPECT_EQ(rawExchange(kept.localPort(), "hi", 3000), "ok");
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  dispatcher.stop();
  EXPECT_TRUE(kept.isValid());
  EXPECT_TRUE(kept.isStopped());
}

}  // namespace
