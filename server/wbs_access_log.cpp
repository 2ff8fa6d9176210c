#include "server/wbs_access_log.h"

#include <cstring>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qou_escape.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_ipv4.h"
#include "server/wbs_transaction.h"

namespace {

constexpr u32 kPlainHttpPort = 80;
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool needsEscape(const char* text) {
  for (const char* at = text; *at != '\0'; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (c == '"' || c == '\\' || isControl(c)) {
      return true;
    }
  }
  return false;
}

bool isHostSpecial(unsigned char c) { return c == ',' || c == '"' || c == '\\' || c == '%' || isControl(c); }

void writeHost(QoStream& log, const char* host) {
  if (host == nullptr) {
    return;
  }
  for (const char* at = host; *at != '\0'; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (isHostSpecial(c)) {
      log << '%' << kHexDigits[c >> 4] << kHexDigits[c & 15];
    } else {
      log << static_cast<char>(c);
    }
  }
}

void writeQuoted(QoStream& log, const char* text) {
  log << ',';
  if (text == nullptr) {
    return;
  }
  log << '"';
  if (needsEscape(text)) {
    QoCbuf escaped;
    log << qouEscape(escaped, text, false);
  } else {
    log << text;
  }
  log << '"';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

void decodeHost(QoCbuf& field) {
  QoCbuf decoded;
  const char* text = field.buffer();
  u32 length = field.cursor();
  for (u32 at = 0; at < length; ++at) {
    int high = at + 2 < length && text[at] == '%' ? hexValue(text[at + 1]) : -1;
    int low = high >= 0 ? hexValue(text[at + 2]) : -1;
    if (low >= 0) {
      decoded << static_cast<char>(high * 16 + low);
      at += 2;
    } else {
      decoded << text[at];
    }
  }
  field.clear();
  field.write(decoded.buffer(), decoded.cursor());
}

// Reads a plain field up to the next comma (or the end) from *at.
void readPlain(const char*& at, const char* end, QoCbuf& field) {
  const char* start = at;
  while (at < end && *at != ',') {
    ++at;
  }
  field.write(start, static_cast<u32>(at - start));
}

// Reads a quoted field from *at (on its opening quote): every backslash takes the byte
// after it along, so only an unescaped quote closes the field. False when none does.
bool readQuoted(const char*& at, const char* end, QoCbuf& field) {
  ++at;
  const char* start = at;
  while (at < end && *at != '"') {
    at += *at == '\\' && at + 1 < end ? 2 : 1;
  }
  if (at >= end) {
    return false;
  }
  QoCbuf raw(start, static_cast<u32>(at - start));
  ++at;
  qouUnescape(raw.buffer());
  field.write(raw.buffer(), static_cast<u32>(std::strlen(raw.buffer())));
  return true;
}

}  // namespace

void wbsWriteAccessRecord(QoStream& log, const WbsHttpTransaction& transaction, QoTime now) {
  const WbsHttpRequest& request = transaction.request();
  const WbsHttpResponse& response = transaction.response();
  log << qoFormatTime(now, QO_TIME_ISO, true) << ',' << WbsIPv4{request.remoteAddr} << ',';
  writeHost(log, request.effectiveHost());
  u32 port = request.effectivePort();
  if (port != kPlainHttpPort) {
    log << ':' << port;
  }
  log << ',' << wbsMethodName(request.method) << ',' << response.status << ','
      << response.handlerType().text();
  writeQuoted(log, request.effectivePath());
  writeQuoted(log, request.userAgent);
  writeQuoted(log, request.referrer);
  log << '\n';
}

void wbsLogAccess(QoStream& log, const WbsHttpTransaction& transaction) {
  {
    QoStreamLockScope scope(log);
    wbsWriteAccessRecord(log, transaction, qoTimeNow());
  }
  log.flush();
}

bool wbsReadAccessRecord(const char* line, u32 length, WbsAccessRecord& record) {
  const char* at = line;
  const char* end = line + length;
  if (end > at && end[-1] == '\n') {
    --end;
  }
  for (u32 field = 0; field < kAccessFieldCount; ++field) {
    record.fields[field].clear();
    record.quoted[field] = false;
    if (field > 0) {
      if (at >= end || *at != ',') {
        return false;
      }
      ++at;
    }
    bool quotable = field >= kAccessPath;
    if (quotable && at < end && *at == '"') {
      record.quoted[field] = true;
      if (!readQuoted(at, end, record.fields[field])) {
        return false;
      }
    } else {
      readPlain(at, end, record.fields[field]);
    }
  }
  decodeHost(record.fields[kAccessHost]);
  return at == end;
}
