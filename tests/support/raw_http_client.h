// RawHttpClient: a loopback TCP client for the server's wire tests that sends exactly
// the bytes it is given and reads what comes back until the server closes or a time
// limit passes, with nothing of HTTP in between.
//
//   RawHttpClient client(port);                       // 127.0.0.1; "127.0.0.2" as a source
//   client.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
//   std::string answer = client.readUntilClosed(2000);
//   EXPECT_TRUE(client.closedByPeer());
//
//   std::string reply = rawExchange(port, request, 2000);   // the one-shot form
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

class RawHttpClient {
 public:
  // Connects to 127.0.0.1:port, from source when given (any 127/8 address is local).
  explicit RawHttpClient(unsigned port, const char* source = nullptr) {
    mHandle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (mHandle < 0) {
      return;
    }
    if (source != nullptr) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, source, &local.sin_addr);
      if (bind(mHandle, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        closeHandle();
        return;
      }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<unsigned short>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(mHandle, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
      closeHandle();
    }
  }
  ~RawHttpClient() { closeHandle(); }
  RawHttpClient(const RawHttpClient&) = delete;
  RawHttpClient& operator=(const RawHttpClient&) = delete;

  bool isConnected() const { return mHandle >= 0; }
  bool closedByPeer() const { return mClosedByPeer; }

  // True when every byte went out.
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (mHandle >= 0 && sent < bytes.size()) {
      ssize_t done = ::send(mHandle, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (done <= 0) {
        return false;
      }
      sent += static_cast<size_t>(done);
    }
    return sent == bytes.size();
  }

  // Closes the sending side: the server reads the end of the stream after the bytes.
  void finishSending() {
    if (mHandle >= 0) {
      shutdown(mHandle, SHUT_WR);
    }
  }

  // Reads until the peer closes or milliseconds pass.
  std::string readUntilClosed(int milliseconds) {
    return readWhile(milliseconds, [](const std::string&) { return true; });
  }

  // Reads until the text received so far holds wanted (or the peer closes, or the time
  // runs out); returns everything received.
  std::string readUntil(const std::string& wanted, int milliseconds) {
    return readWhile(milliseconds,
                     [&](const std::string& text) { return text.find(wanted) == std::string::npos; });
  }

  // Reads until count bytes arrived after the header block's end, or as readUntil.
  std::string readResponse(size_t bodyLength, int milliseconds) {
    return readWhile(milliseconds, [&](const std::string& text) {
      size_t end = text.find("\r\n\r\n");
      return end == std::string::npos || text.size() < end + 4 + bodyLength;
    });
  }

  void closeHandle() {
    if (mHandle >= 0) {
      ::close(mHandle);
      mHandle = -1;
    }
  }

 private:
  template <typename More>
  std::string readWhile(int milliseconds, More more) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (mHandle >= 0 && more(text)) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd watched{mHandle, POLLIN, 0};
      if (poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char chunk[4096];
      ssize_t got = ::recv(mHandle, chunk, sizeof(chunk), 0);
      if (got <= 0) {
        mClosedByPeer = true;
        break;
      }
      text.append(chunk, static_cast<size_t>(got));
    }
    return text;
  }

  int mHandle = -1;
  bool mClosedByPeer = false;
};

// Whether text is an HTTP date, "Sat, 02 Jan 2027 23:58:35 GMT".
inline bool isHttpDate(const std::string& text) {
  const std::string form = "Aaa, 00 Aaa 0000 00:00:00 GMT";
  if (text.size() != form.size()) {
    return false;
  }
  for (size_t at = 0; at < form.size(); ++at) {
    char c = text[at];
    bool fits = form[at] == 'A'   ? c >= 'A' && c <= 'Z'
                : form[at] == 'a' ? c >= 'a' && c <= 'z'
                : form[at] == '0' ? c >= '0' && c <= '9'
                                  : c == form[at];
    if (!fits) {
      return false;
    }
  }
  return true;
}

// The answer with the value of its first Date header replaced by "D"; unchanged when
// that value is not an HTTP date.
inline std::string maskDate(const std::string& answer) {
  size_t start = answer.find("\r\nDate: ");
  if (start == std::string::npos) {
    return answer;
  }
  start += 8;
  size_t end = answer.find("\r\n", start);
  if (end == std::string::npos || !isHttpDate(answer.substr(start, end - start))) {
    return answer;
  }
  return answer.substr(0, start) + "D" + answer.substr(end);
}

// Connects, sends request, and reads until the server closes or milliseconds pass.
inline std::string rawExchange(unsigned port, const std::string& request, int milliseconds) {
  RawHttpClient client(port);
  client.send(request);
  return client.readUntilClosed(milliseconds);
}
