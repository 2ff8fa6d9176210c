#include "server/wbs_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_connection.h"
#include "server/wbs_token_on.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listener on a free loopback port and the server side of one connection to it.
struct LoopbackPair {
  std::unique_ptr<WbsSocket> listener;
  std::unique_ptr<WbsConnection> server;
  int client = -1;

  LoopbackPair() : LoopbackPair([](int) {}) {}

  // prepare runs on the client's descriptor before it connects.
  template <typename Prepare>
  explicit LoopbackPair(Prepare prepare)
      : listener(std::make_unique<WbsSocket>(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK)) {
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    prepare(client);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u16>(listener->localPort()));
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    server.reset(listener->accept());
  }

  ~LoopbackPair() {
    if (client >= 0) {
      ::close(client);
    }
  }

  void closeClient() {
    ::close(client);
    client = -1;
  }

  // Sends all of text from the client side.
  void clientSends(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t sent = ::send(client, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(sent, 0);
      done += static_cast<size_t>(sent);
    }
  }

  // Waits until the server side has n bytes waiting, so that one receive finds them all.
  void awaitPending(int n) {
    auto start = Clock::now();
    int pending = 0;
    while (secondsSince(start) < 10) {
      ioctl(server->handle(), FIONREAD, &pending);
      if (pending >= n) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "only " << pending << " of " << n << " bytes arrived";
  }
};

std::string patterned(size_t length) {
  std::string text(length, 0);
  for (size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  }
  return text;
}

TEST(WbsSocket, ListensAcceptsAndExchangesWithTheClientSocket) {
  WbsSocket listener(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  ASSERT_TRUE(listener.isValid());
  u32 port = listener.localPort();
  ASSERT_NE(port, 0u);
  WbsSocket client(QoSymbol("127.0.0.1"), port);
  ASSERT_TRUE(client.isValid());
  std::unique_ptr<WbsConnection> server(listener.accept());
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->remoteAddress(), 0x7F000001u);
  EXPECT_EQ(server->localAddress(), 0x7F000001u);

  EXPECT_TRUE(client.send("GET / HTTP/1.1\r\n\r\n", 0));
  QoCbuf request;
  ASSERT_TRUE(server->recv(request));
  EXPECT_STREQ(request.buffer(), "GET / HTTP/1.1\r\n\r\n");
  QoCbuf answer("HTTP/1.1 200 OK\r\n");
  EXPECT_TRUE(server->send(answer));
  EXPECT_TRUE(server->send("", 0));
  EXPECT_TRUE(server->send("body and more", 4));
  QoCbuf received;
  while (received.cursor() < 21 && client.recv(received)) {
  }
  EXPECT_STREQ(received.buffer(), "HTTP/1.1 200 OK\r\nbody");

  server->close();
  server->close();
  EXPECT_FALSE(server->isValid());
  EXPECT_FALSE(server->recv(received));
}

TEST(WbsSocket, EveryDescriptorIsCloseOnExecAndConnectionsDoNotWait) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  WbsSocket plain;
  WbsSocket client(QoSymbol("127.0.0.1"), pair.listener->localPort());
  for (int handle : {pair.listener->handle(), pair.server->handle(), plain.handle(), client.handle()}) {
    EXPECT_NE(fcntl(handle, F_GETFD) & FD_CLOEXEC, 0) << handle;
  }
  EXPECT_NE(fcntl(pair.server->handle(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(fcntl(pair.listener->handle(), F_GETFL) & O_NONBLOCK, 0);
  int noDelay = 0;
  socklen_t length = sizeof(noDelay);
  getsockopt(pair.server->handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
  EXPECT_NE(noDelay, 0);
}

TEST(WbsSocket, OneReceiveTakesWhateverWaitsInDoublingWindows) {
  for (size_t length : {size_t{1}, size_t{4095}, size_t{4096}, size_t{8192}, size_t{10000}, size_t{60000}}) {
    LoopbackPair pair;
    ASSERT_NE(pair.server, nullptr);
    std::string text = patterned(length);
    pair.clientSends(text);
    pair.awaitPending(static_cast<int>(length));
    QoCbuf buffer("prefix:");
    ASSERT_TRUE(pair.server->recv(buffer)) << length;
    ASSERT_EQ(buffer.cursor(), 7 + length);
    EXPECT_EQ(std::string(buffer.buffer() + 7, length), text) << length;
    EXPECT_EQ(buffer.buffer()[buffer.cursor()], 0);
  }
}

TEST(WbsSocket, LargeBuffersArriveWhole) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  std::string text = patterned(8u << 20);
  std::thread sender([&] { pair.clientSends(text); });
  QoCbuf buffer;
  while (buffer.cursor() < text.size()) {
    u32 before = buffer.cursor();
    ASSERT_TRUE(pair.server->recv(buffer));
    EXPECT_LE(buffer.cursor() - before, 2 * WbsSocket::kMaxReceivePerCall);
  }
  sender.join();
  EXPECT_EQ(std::string(buffer.buffer(), buffer.cursor()), text);

  // And the other way, to a reader that takes its time.
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    while (received.size() < text.size()) {
      ssize_t got = ::recv(pair.client, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        return;
      }
      received.append(chunk, static_cast<size_t>(got));
      if (received.size() % 7 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  });
  EXPECT_TRUE(pair.server->send(text.data(), static_cast<i32>(text.size())));
  reader.join();
  EXPECT_TRUE(received == text);
}

TEST(WbsSocket, PeerThatClosesAfterPartOfARequest) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  pair.clientSends("GET /par");
  pair.awaitPending(8);
  pair.closeClient();
  QoCbuf buffer;
  EXPECT_TRUE(pair.server->recv(buffer));
  EXPECT_STREQ(buffer.buffer(), "GET /par");
  EXPECT_FALSE(pair.server->recv(buffer));
  EXPECT_EQ(buffer.cursor(), 8u);
}

// The default action of SIGPIPE ends the process: with it restored, a send to a peer that
// has gone away must still come back as an error.
TEST(WbsSocket, SendToAPeerThatClosedRaisesNoSigpipe) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  pair.closeClient();
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  struct sigaction previous;
  struct sigaction fatal {};
  fatal.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &fatal, &previous);
  std::string block(65536, 'x');
  bool failed = false;
  for (int i = 0; i < 100 && !failed; ++i) {
    failed = !pair.server->send(block.data(), static_cast<i32>(block.size()));
  }
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(capture.text().rfind("Socket send error: ", 0), 0u) << capture.text();
}

TEST(WbsSocket, SilentPeerIsGivenUpAfterTheReceiveWait) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  QoCbuf buffer;
  auto start = Clock::now();
  EXPECT_FALSE(pair.server->recv(buffer));
  double waited = secondsSince(start);
  EXPECT_GE(waited, WbsSocket::kReceiveWaitMicroseconds / 1e6 - 0.002);
  EXPECT_LT(waited, 5.0);
  EXPECT_EQ(buffer.cursor(), 0u);
  EXPECT_EQ(capture.text(), "");
}

TEST(WbsSocket, DataThatArrivesDuringTheWaitIsReadAtOnce) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, nullptr);
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pair.clientSends("late");
  });
  QoCbuf buffer;
  auto start = Clock::now();
  EXPECT_TRUE(pair.server->recv(buffer));
  double waited = secondsSince(start);
  late.join();
  EXPECT_STREQ(buffer.buffer(), "late");
  EXPECT_GE(waited, 0.14);
  // A sleep of 10 ms between retries would add up to that much; poll wakes on the data.
  EXPECT_LT(waited, WbsSocket::kReceiveWaitMicroseconds / 1e6);
}

TEST(WbsSocket, SendToAPeerThatNeverReadsGivesUp) {
  LoopbackPair pair([](int client) {
    int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  });
  ASSERT_NE(pair.server, nullptr);
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  std::string block(64u << 20, 'x');
  auto start = Clock::now();
  EXPECT_FALSE(pair.server->send(block.data(), static_cast<i32>(block.size())));
  double waited = secondsSince(start);
  EXPECT_GE(waited, WbsSocket::kSendStallMicroseconds / 1e6 - 0.002);
  EXPECT_LT(waited, 30.0);
  EXPECT_EQ(capture.text(), "Socket send error: Connection timed out\n");
}

TEST(WbsSocket, PortInUseIsReported) {
  WbsSocket first(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  ASSERT_TRUE(first.isValid());
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsSocket second(first.localPort(), WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  EXPECT_FALSE(second.isValid());
  EXPECT_EQ(capture.text(), "Failed to bind socket on port " + std::to_string(first.localPort()) +
                                ": Address already in use\n");
}

TEST(WbsSocket, ListenerStoppedFromAnotherThread) {
  WbsSocket listener(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  ASSERT_TRUE(listener.isValid());
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  std::atomic<bool> returned{false};
  WbsConnection* accepted = nullptr;
  std::thread listenThread([&] {
    accepted = listener.accept();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  listener.stop();
  listenThread.join();
  EXPECT_EQ(accepted, nullptr);
  EXPECT_TRUE(listener.isStopped());
  EXPECT_EQ(listener.accept(), nullptr);
  EXPECT_EQ(capture.text(), "");
}

TEST(WbsSocket, NonBlockingListenerWithNothingWaiting) {
  WbsSocket listener(0, WbsSocket::kListenBacklog, true, INADDR_LOOPBACK);
  ASSERT_TRUE(listener.isValid());
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  EXPECT_EQ(listener.accept(), nullptr);
  EXPECT_EQ(capture.text(), "");
}

TEST(WbsSocket, ReceiveErrorsAreTracedOnlyWithSockErr) {
  for (bool traced : {false, true}) {
    LoopbackPair pair([](int client) {
      linger reset{1, 0};  // close with a reset
      setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    });
    ASSERT_NE(pair.server, nullptr);
    pair.closeClient();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    std::unique_ptr<WbsTokenOn> token(traced ? new WbsTokenOn("sock_err") : nullptr);
    QoCbuf buffer;
    EXPECT_FALSE(pair.server->recv(buffer));
    EXPECT_EQ(capture.text(), traced ? "Socket recv error: Connection reset by peer\n" : "");
  }
}

TEST(WbsSocket, UnreachableClientTarget) {
  WbsSocket listener(0, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
  u32 port = listener.localPort();
  listener.close();
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsSocket client(QoSymbol("127.0.0.1"), port);
  EXPECT_FALSE(client.isValid());
  EXPECT_EQ(capture.text(),
            "Failed to connect socket to 127.0.0.1:" + std::to_string(port) + ": Connection refused\n");
}

TEST(WbsSocket, EverySocketCountsAsALibraryUser) {
  u32 before = wbsSocketLibraryUsers();
  {
    WbsSocket a;
    WbsSocket b(-1);
    EXPECT_EQ(wbsSocketLibraryUsers(), before + 2);
  }
  EXPECT_EQ(wbsSocketLibraryUsers(), before);
}

TEST(WbsSocket, ListenAddressTable) {
  struct Case {
    const char* text;
    bool valid;
    u32 address;
  };
  for (Case c : {Case{"127.0.0.1", true, 0x7F000001u}, Case{"0.0.0.0", true, 0},
                 Case{"255.255.255.255", true, ~0u}, Case{"10.1", false, 0}, Case{"1.2.3.256", false, 0},
                 Case{"1.2.3.4 ", false, 0}, Case{"localhost", false, 0}, Case{"", false, 0}}) {
    u32 address = 12345;
    EXPECT_EQ(wbsParseListenAddress(c.text, address), c.valid) << c.text;
    EXPECT_EQ(address, c.valid ? c.address : 12345u) << c.text;
  }
  u32 untouched = 7;
  EXPECT_FALSE(wbsParseListenAddress(nullptr, untouched));
}

}  // namespace
