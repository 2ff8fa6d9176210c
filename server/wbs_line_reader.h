// WbsLineReader: the bytes received from one connection, handed out as header lines and
// bodies in place. It lives as long as the connection, so that bytes received beyond one
// request (a pipelined next request) serve the next call of the parser.
//
//   WbsLineReader reader(connection);
//   while (char* line = reader.readLine(first)) { ... }   // NUL-terminated, in place
//   const char* body = reader.readBody(length);
//
// Limits against a hostile client: at most kMaxLines lines per request head, each of at
// most kMaxLineLength characters; a head line without a line feed is refused as soon as
// it passes that length, so the buffer cannot grow without end; only bytes of the head
// are tested for non-text bytes (a body is data). Each refusal is a port abuse: one line
// on qoErr and the connection closed.
//
// Without a connection (tests, the fuzzer) the reader serves only the bytes given to it
// with inject(); a receive then fails as if the client had closed.
//
// Threads: owned by the worker of its connection.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"

class WbsConnection;

class WbsLineReader {
 public:
  // The request line, the header lines and the empty line together.
  static constexpr u32 kMaxLines = 100;
  // One line without its line end.
  static constexpr u32 kMaxLineLength = 1024;

  explicit WbsLineReader(WbsConnection* connection);
  WbsLineReader(const WbsLineReader&) = delete;
  WbsLineReader& operator=(const WbsLineReader&) = delete;

  // Appends bytes as if they had been received.
  void inject(const char* data, u32 length);

  // The next line (its LF, or CR LF, replaced by NULs), or null when the connection
  // failed first or a limit was hit (a port abuse). first restarts the line count.
  char* readLine(bool first);
  // The next length bytes (not NUL-terminated), or null when the connection failed
  // before they all arrived.
  const char* readBody(u32 length);
  // Writes "<time>: Port abuse from <address> - <reason> - port closed.\n" to qoErr
  // (control bytes of reason escaped), closes the connection and returns null.
  char* portAbuse(const char* reason);
  // Sends text to the client; false without a connection or when the send failed.
  bool send(const char* text);

  // True once a port abuse closed the connection.
  bool isClosed() const { return mClosed; }
  // Bytes held but not yet handed out.
  u32 unreadLength() const { return mBuffer.cursor() - mReadOffset; }
  u32 lineCount() const { return mLineCount; }
  WbsConnection* connection() const { return mConnection; }

 private:
  // Drops the bytes handed out once they are more than half of what is held, so that a
  // request costs no copy per line.
  void compact();
  bool receive();

  WbsConnection* mConnection;
  QoCbuf mBuffer;
  u32 mReadOffset = 0;
  u32 mLineCount = 0;
  bool mClosed = false;
};
