#include "server/wbs_line_reader.h"

#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qou_escape.h"
#include "server/text/wbs_ipv4.h"
#include "server/wbs_connection.h"
#include "server/wbs_debug_tokens.h"

namespace {

// Printable ASCII and the white-space controls: the bytes a request head may hold.
bool isTextByte(u8 byte) { return (byte >= 0x20 && byte <= 0x7E) || (byte >= '\t' && byte <= '\r'); }

}  // namespace

WbsLineReader::WbsLineReader(WbsConnection* connection) : mConnection(connection) {
  mBuffer.setLineCounting(false);
}

void WbsLineReader::inject(const char* data, u32 length) { mBuffer.write(data, length); }

void WbsLineReader::compact() {
  if (mReadOffset == 0 || mReadOffset <= mBuffer.cursor() / 2)
    return;
  u32 unread = unreadLength();
  memmove(mBuffer.buffer(), mBuffer.buffer() + mReadOffset, unread);
  // Zero what was moved away, so the bytes after the cursor stay a terminator.
  memset(mBuffer.buffer() + unread, 0, mBuffer.cursor() - unread);
  mBuffer.setLength(unread);
  mReadOffset = 0;
}

bool WbsLineReader::receive() {
  if (!mConnection || mClosed)
    return false;
  mConnection->addProfileEvent(WbsProfileKind::kReceiveBegin);
  bool received = mConnection->recv(mBuffer);
  mConnection->addProfileEvent(WbsProfileKind::kReceiveEnd);
  if (wbsRecvBufToken.isEnabled()) {
    if (unreadLength() == 0) {
      qoErr << "Read: *** nothing *** \n";
    } else {
      QoCbuf escaped;
      qoErr << "Read: " << qouEscape(escaped, mBuffer.buffer() + mReadOffset, false) << "\n";
    }
  }
  return received;
}

char* WbsLineReader::readLine(bool first) {
  if (mClosed)
    return nullptr;
  if (first)
    mLineCount = 0;
  compact();
  // Bytes of this line already scanned for its line feed and tested, so that a line
  // that arrives in many receives is scanned once.
  u32 scanned = 0;
  char* feed = nullptr;
  for (;;) {
    char* start = mBuffer.buffer() + mReadOffset;
    u32 unread = unreadLength();
    for (; scanned < unread; ++scanned) {
      u8 byte = static_cast<u8>(start[scanned]);
      if (byte == '\n') {
        feed = start + scanned;
        break;
      }
      if (!isTextByte(byte))
        return portAbuse("non text characters in header");
    }
    if (feed)
      break;
    // Without a line feed the line can only get longer: refuse it now rather than
    // hold whatever the client streams (one more byte may be the CR of a CR LF).
    if (scanned > kMaxLineLength + 1)
      return portAbuse("header line longer than 1024");
    if (!receive())
      return nullptr;
  }
  char* line = mBuffer.buffer() + mReadOffset;
  u32 length = static_cast<u32>(feed - line);
  *feed = 0;
  if (length > 0 && line[length - 1] == '\r')
    line[--length] = 0;
  mReadOffset += static_cast<u32>(feed - line) + 1;
  ++mLineCount;
  if (mLineCount > kMaxLines)
    return portAbuse("too many lines in header");
  if (length > kMaxLineLength)
    return portAbuse("header line longer than 1024");
  return line;
}

const char* WbsLineReader::readBody(u32 length) {
  if (mClosed)
    return nullptr;
  compact();
  while (unreadLength() < length) {
    if (!receive())
      return nullptr;
  }
  const char* body = mBuffer.buffer() + mReadOffset;
  mReadOffset += length;
  return body;
}

char* WbsLineReader::portAbuse(const char* reason) {
  QoTime now;
  now.setNow();
  QoCbuf escaped;
  u32 address = mConnection ? mConnection->remoteAddress() : 0;
  qoErr << qoFormatTime(now, QO_TIME_ISO, true) << ": Port abuse from " << WbsIPv4{address} << " - "
        << qouEscape(escaped, reason, false) << " - port closed.\n";
  if (mConnection)
    mConnection->close();
  mClosed = true;
  return nullptr;
}

bool WbsLineReader::send(const char* text) {
  if (!mConnection || mClosed)
    return false;
  return mConnection->send(text, 0);
}
