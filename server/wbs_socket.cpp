#include "server/wbs_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "libs/platform/qop_clock.h"
#include "libs/platform/qop_error.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "server/wbs_debug_tokens.h"
#include "server/wbs_connection.h"

namespace {

QoMutex socketMutex("WbsSocketMutex");
u32 socketLibraryUsers = 0;

// POSIX sockets need no start; the first user makes a peer that closes its end harmless
// to the whole process (sends also pass MSG_NOSIGNAL).
void startSocketLibrary() {
  QoLockScope scope(socketMutex);
  if (socketLibraryUsers++ == 0) {
    signal(SIGPIPE, SIG_IGN);
  }
}

void releaseSocketLibrary() {
  QoLockScope scope(socketMutex);
  if (socketLibraryUsers > 0) {
    --socketLibraryUsers;
  }
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A shut-down listener makes accept fail with EINVAL; a descriptor closed under it with
// EBADF. Both mean the listener was stopped.
bool acceptInterrupted(int error) {
  return wouldBlock(error) || error == EINTR || error == EINVAL || error == EBADF || error == ECONNABORTED;
}

void closeHandle(int handle) {
  if (handle != WbsSocket::kNoHandle) {
    ::close(handle);
  }
}

void setNoDelay(int handle) {
  int on = 1;
  if (setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0 && wbsSockErrToken.isEnabled()) {
    QoStreamLockScope scope(qoErr);
    qoErr << "Failed to set TCP_NODELAY: " << qopErrorText(qopLastError()) << "\n";
  }
}

sockaddr_in ipv4Address(u32 address, u32 port) {
  sockaddr_in result;
  std::memset(&result, 0, sizeof(result));
  result.sin_family = AF_INET;
  result.sin_addr.s_addr = htonl(address);
  result.sin_port = htons(static_cast<u16>(port));
  return result;
}

void writeConnectFailure(QoSymbol host, u32 port, const char* reason) {
  qoErr << "Failed to connect socket to " << host.text() << ":" << port << ": " << reason << "\n";
}

}  // namespace

u32 wbsSocketLibraryUsers() {
  QoLockScope scope(socketMutex);
  return socketLibraryUsers;
}

bool wbsParseListenAddress(const char* text, u32& address) {
  in_addr parsed;
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) {
    return false;
  }
  address = ntohl(parsed.s_addr);
  return true;
}

WbsSocket::WbsSocket() : mHandle(kNoHandle) {
  startSocketLibrary();
  mHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (mHandle == kNoHandle) {
    qoErr << "Could not create new socket: " << qopErrorText(qopLastError()) << "\n";
  }
}

WbsSocket::WbsSocket(int handle) : mHandle(handle) { startSocketLibrary(); }

WbsSocket::WbsSocket(u32 port, u32 backlog, bool nonBlocking, u32 address) : mHandle(kNoHandle) {
  startSocketLibrary();
  int flags = SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
  mHandle = socket(AF_INET, flags, 0);
  if (mHandle == kNoHandle) {
    QoStreamLockScope scope(qoErr);
    qoErr << "Failed to create socket: " << qopErrorText(qopLastError()) << "\n";
    return;
  }
  // Lets a restarted server take its port back while old connections linger in
  // TIME_WAIT; a port that another socket listens on stays refused.
  int on = 1;
  setsockopt(mHandle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in local = ipv4Address(address, port);
  if (bind(mHandle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      listen(mHandle, static_cast<int>(backlog)) != 0) {
    int error = qopLastError();
    close();
    QoStreamLockScope scope(qoErr);
    qoErr << "Failed to bind socket on port " << port << ": " << qopErrorText(error) << "\n";
  }
}

WbsSocket::WbsSocket(QoSymbol host, u32 port) : mHandle(kNoHandle) {
  startSocketLibrary();
  addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int resolved = getaddrinfo(host.text(), nullptr, &hints, &found);
  if (resolved != 0 || found == nullptr) {
    writeConnectFailure(host, port, gai_strerror(resolved));
    return;
  }
  sockaddr_in remote = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  remote.sin_port = htons(static_cast<u16>(port));
  mHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (mHandle == kNoHandle) {
    writeConnectFailure(host, port, qopErrorText(qopLastError()));
    return;
  }
  if (connect(mHandle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    int error = qopLastError();
    if (error == EINPROGRESS && waitFor(POLLOUT, qopMonotonicMicroseconds() + kConnectWaitMicroseconds)) {
      socklen_t length = sizeof(error);
      getsockopt(mHandle, SOL_SOCKET, SO_ERROR, &error, &length);
    } else if (error == EINPROGRESS) {
      error = ETIMEDOUT;
    }
    if (error != 0) {
      close();
      writeConnectFailure(host, port, qopErrorText(error));
      return;
    }
  }
  setNoDelay(mHandle);
}

WbsSocket::~WbsSocket() {
  close();
  releaseSocketLibrary();
}

void WbsSocket::close() {
  int handle = mHandle;
  mHandle = kNoHandle;
  closeHandle(handle);
}

void WbsSocket::stop() {
  mStopped.store(true, std::memory_order_release);
  // shutdown, not close: close alone does not wake a thread blocked in accept, and the
  // descriptor must stay the listener's until its own thread has left accept.
  shutdown(mHandle, SHUT_RDWR);
}

u32 WbsSocket::localPort() const {
  sockaddr_in local;
  socklen_t length = sizeof(local);
  if (mHandle == kNoHandle || getsockname(mHandle, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return 0;
  }
  return ntohs(local.sin_port);
}

WbsConnection* WbsSocket::accept() {
  sockaddr_in remote;
  socklen_t length = sizeof(remote);
  int handle = accept4(mHandle, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (handle < 0) {
    int error = qopLastError();
    if (!acceptInterrupted(error) && !isStopped()) {
      QoStreamLockScope scope(qoErr);
      qoErr << "Failed to accept socket: " << qopErrorText(error) << " (" << error << ")\n";
    }
    return nullptr;
  }
  setNoDelay(handle);
  sockaddr_in local;
  length = sizeof(local);
  u32 localAddress = 0;
  if (getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    localAddress = ntohl(local.sin_addr.s_addr);
  }
  return new WbsConnection(handle, ntohl(remote.sin_addr.s_addr), localAddress);
}

bool WbsSocket::waitFor(short events, u64 deadline) {
  for (;;) {
    u64 now = qopMonotonicMicroseconds();
    if (now >= deadline) {
      return false;
    }
    // Rounded up, so that the wait never ends a little before the deadline and spins.
    int milliseconds = static_cast<int>((deadline - now + 999) / 1000);
    pollfd watched{mHandle, events, 0};
    int ready = poll(&watched, 1, milliseconds);
    if (ready > 0) {
      return true;
    }
    if (ready < 0 && errno != EINTR) {
      return true;  // the next receive or send reports the failure
    }
  }
}

bool WbsSocket::recv(QoCbuf& buffer) {
  u32 start = buffer.cursor();
  u32 window = kReceiveWindow;
  bool received = false;
  u64 deadline = 0;
  for (;;) {
    buffer.reserve(start + window);
    u32 room = start + window - buffer.cursor();
    ssize_t got = ::recv(mHandle, buffer.data() + buffer.cursor(), room, MSG_DONTWAIT);
    if (got < 0) {
      int error = qopLastError();
      if (error == EINTR) {
        continue;
      }
      if (!wouldBlock(error)) {
        if (wbsSockErrToken.isEnabled()) {
          QoStreamLockScope scope(qoErr);
          qoErr << "Socket recv error: " << qopErrorText(error) << "\n";
        }
        return false;
      }
      if (received) {
        return true;
      }
      if (deadline == 0) {
        deadline = qopMonotonicMicroseconds() + kReceiveWaitMicroseconds;
      }
      if (!waitFor(POLLIN, deadline)) {
        return false;
      }
      continue;
    }
    if (got == 0) {
      return received;
    }
    received = true;
    buffer.setLength(buffer.cursor() + static_cast<u32>(got));
    buffer.data()[buffer.cursor()] = 0;
    if (static_cast<u32>(got) < room || window >= kMaxReceivePerCall) {
      return true;
    }
    window *= 2;
  }
}

bool WbsSocket::send(const QoCbuf& buffer) {
  if (buffer.cursor() == 0) {
    return true;
  }
  return send(buffer.buffer(), static_cast<i32>(buffer.cursor()));
}

bool WbsSocket::send(const char* data, i32 length) {
  if (data == nullptr || length < 0) {
    return length <= 0;
  }
  size_t remaining = length > 0 ? static_cast<size_t>(length) : std::strlen(data);
  u64 deadline = qopMonotonicMicroseconds() + kSendStallMicroseconds;
  while (remaining > 0) {
    ssize_t sent = ::send(mHandle, data, remaining, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      remaining -= static_cast<size_t>(sent);
      deadline = qopMonotonicMicroseconds() + kSendStallMicroseconds;
      continue;
    }
    int error = sent < 0 ? qopLastError() : EPIPE;
    if (error == EINTR) {
      continue;
    }
    if (wouldBlock(error)) {
      if (waitFor(POLLOUT, deadline)) {
        continue;
      }
      error = ETIMEDOUT;
    }
    qoErr << "Socket send error: " << qopErrorText(error) << "\n";
    return false;
  }
  return true;
}
