// WbsSocket: the server's only contact with the network. A thin class over POSIX TCP
// sockets (IPv4) for listening sockets, accepted connections (wbs_connection.h) and a
// client socket.
//
//   WbsSocket listener(8080, WbsSocket::kListenBacklog, false, INADDR_LOOPBACK);
//   if (!listener.isValid()) return;            // the reason is on qoErr
//   while (WbsConnection* connection = listener.accept()) {
//     QoCbuf request;
//     if (connection->recv(request)) connection->send("HTTP/1.1 200 OK\r\n\r\n", 0);
//     connection->close();
//     delete connection;
//   }
//
// Every descriptor is close-on-exec, so a CGI child never inherits a client's
// connection. Receives and sends never block the thread: each waits in poll() with a
// time limit. A receive that finds nothing gives up after kReceiveWaitMicroseconds (the
// time a worker may be held by an idle keep-alive client); a send that makes no progress
// for the same time gives up with "Socket send error: ", so a client that never reads
// cannot hold a worker for ever. Sends never raise SIGPIPE.
//
// Threads: a socket object is used by one thread at a time, except stop(), which the
// stopping thread calls while the listen thread waits in accept.
#pragma once

#include <atomic>

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoCbuf;
class WbsConnection;

class WbsSocket {
 public:
  // The backlog the server listens with: a short queue of connections not yet accepted.
  static constexpr u32 kListenBacklog = 5;
  // The first receive window; it doubles while the data keeps filling it.
  static constexpr u32 kReceiveWindow = 4096;
  // One receive call appends at most this much (1 MiB) and then returns what it has, so
  // that a client that streams without pause cannot grow one call's buffer without end;
  // the caller decides how much it takes in all.
  static constexpr u32 kMaxReceivePerCall = 1u << 20;
  // How long a receive waits when nothing has arrived: the time of a retry schedule of 4
  // yields, 5 waits of 1 ms and 106 of 10 ms, about 1.07 seconds. Data that arrives
  // sooner is read at once.
  static constexpr u32 kReceiveWaitMicroseconds = 5 * 1000 + 106 * 10000;
  // How long a send waits for a full peer to take any more bytes.
  static constexpr u32 kSendStallMicroseconds = kReceiveWaitMicroseconds;
  // How long the client constructor waits for the peer to accept.
  static constexpr u32 kConnectWaitMicroseconds = 10000000;
  // No socket.
  static constexpr int kNoHandle = -1;
  // Listen on every interface.
  static constexpr u32 kAnyAddress = 0;

  // A new TCP socket; on failure the handle is -1 after "Could not create new socket: ".
  WbsSocket();
  // Takes over an open descriptor (the socket closes it).
  explicit WbsSocket(int handle);
  // A listening socket at address (host byte order; kAnyAddress for every interface) and
  // port (0: a free one, see localPort). On failure the handle is -1 after "Failed to
  // create socket: " or "Failed to bind socket on port N: ". nonBlocking makes accept
  // return at once when no connection waits.
  WbsSocket(u32 port, u32 backlog, bool nonBlocking, u32 address = kAnyAddress);
  // A client socket connected to host (a name or a dotted address) at port; -1 after
  // "Failed to connect socket to host:port: " when that fails within
  // kConnectWaitMicroseconds.
  WbsSocket(QoSymbol host, u32 port);
  // Closes the handle when it is still open.
  virtual ~WbsSocket();
  WbsSocket(const WbsSocket&) = delete;
  WbsSocket& operator=(const WbsSocket&) = delete;

  // The next connection, or NULL: silently when none waits on a non-blocking socket,
  // when the wait was interrupted or the listener was stopped; after "Failed to accept
  // socket: text (number)" otherwise. The caller owns the connection.
  WbsConnection* accept();
  // Appends received bytes to buffer, followed by a NUL that the length does not count.
  // True when this call appended bytes; false when nothing came within the wait, the
  // peer closed without sending, or the receive failed ("Socket recv error: " with
  // "sock_err" on).
  bool recv(QoCbuf& buffer);
  // Sends length bytes of data, or with length 0 the text up to its NUL. True when all
  // of it went out; false after "Socket send error: text" when the connection failed or
  // the peer took nothing for kSendStallMicroseconds.
  bool send(const char* data, i32 length);
  bool send(const QoCbuf& buffer);
  // Closes the handle and sets it to -1; a second close does nothing.
  void close();
  // Wakes a thread blocked in accept on this listener, from any thread: accept then
  // returns NULL, and isStopped tells the listen thread to end and delete the socket.
  void stop();
  bool isStopped() const { return mStopped.load(std::memory_order_acquire); }

  int handle() const { return mHandle; }
  bool isValid() const { return mHandle != kNoHandle; }
  // The port the socket is bound to (host byte order), 0 when there is none.
  u32 localPort() const;

 protected:
  int mHandle;

 private:
  bool waitFor(short events, u64 deadline);
  std::atomic<bool> mStopped{false};
};

// The users of the sockets library: every WbsSocket counts as one from construction to
// destruction. POSIX sockets need no start, so the count is kept for the diagnostics
// only; the first start makes the process ignore SIGPIPE.
u32 wbsSocketLibraryUsers();

// Reads the dotted IPv4 address of text into address (host byte order); false, leaving
// address as it was, when text is not four numbers of 0 to 255 separated by dots.
bool wbsParseListenAddress(const char* text, u32& address);
