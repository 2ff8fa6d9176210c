#include "server/wbs_http_request.h"

#include <cstring>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "server/text/wbs_ipv4.h"
#include "server/text/wbs_percent.h"
#include "server/wbs_dump_text.h"

namespace {

bool equals(const char* value, const char* expected) {
  return value != nullptr && std::strcmp(value, expected) == 0;
}

// The codings of Accept-Encoding in the order they are tried, with their bits.
struct CodingName {
  const char* name;
  u32 bit;
};
constexpr CodingName kAcceptedCodings[] = {
    {"gzip", WBS_ENCODING_GZIP},
    {"x-gzip", WBS_ENCODING_GZIP},
    {"x-compress", WBS_ENCODING_COMPRESS},
    {"deflate", WBS_ENCODING_DEFLATE},
};

// The names of the bits in bit order, as acceptEncodingText and the dump write them.
constexpr CodingName kCodingBitNames[] = {
    {"gzip", WBS_ENCODING_GZIP},
    {"deflate", WBS_ENCODING_DEFLATE},
    {"sdch", WBS_ENCODING_SDCH},
    {"compress", WBS_ENCODING_COMPRESS},
};

// The bit of the coding that element starts with, when the name ends there.
u32 codingAt(const char* element) {
  for (const CodingName& coding : kAcceptedCodings) {
    size_t length = std::strlen(coding.name);
    if (std::strncmp(element, coding.name, length) != 0) {
      continue;
    }
    char after = element[length];
    if (after == '\0' || after == ' ' || after == ',') {
      return coding.bit;
    }
  }
  return 0;
}

// Copies text into the caller's buffer by the writers' protocol.
bool copyOut(const QoCbuf& text, char* buffer, u32* length) {
  u32 capacity = *length;
  u32 size = text.cursor();
  if (size < capacity) {
    std::memcpy(buffer, text.buffer(), size);
    buffer[size] = '\0';
    *length = size;
    return true;
  }
  if (capacity > 0) {
    std::memcpy(buffer, text.buffer(), capacity - 1);
    buffer[capacity - 1] = '\0';
  }
  *length = size + 1;
  return false;
}

void writeLine(QoStream& stream, const char* label, const char* text) {
  if (text != nullptr) {
    stream << label;
    wbsWriteEscaped(stream, text);
    stream << "\n";
  }
}

void writeLine(QoStream& stream, const char* label, const WbsString& text) {
  writeLine(stream, label, text.text());
}

void writeCodingNames(QoStream& stream, u32 bits) {
  for (const CodingName& coding : kCodingBitNames) {
    if ((bits & coding.bit) != 0) {
      stream << coding.name << ", ";
    }
  }
}

// One block of name-value pairs; values are masked when secret.
void writePairs(QoStream& stream, const char* heading, u32 count, const char* const* names,
                const char* const* values, bool secret) {
  if (count == 0) {
    return;
  }
  stream << heading << "\n" << qoIndent();
  for (u32 i = 0; i < count; ++i) {
    wbsWriteEscaped(stream, names[i]);
    if (values[i] != nullptr) {
      stream << " = ";
      if (secret) {
        stream << kWbsSecretMask;
      } else {
        wbsWriteEscaped(stream, values[i]);
      }
    }
    stream << "\n";
  }
  stream << qoUnindent();
}

}  // namespace

WbsHttpRequest::WbsHttpRequest() : pool(kPoolChunkSize) { reset(); }

void WbsHttpRequest::reset() {
  server = nullptr;
  host = nullptr;
  path = nullptr;
  accept = nullptr;
  acceptCharset = nullptr;
  acceptLanguage = nullptr;
  referrer = nullptr;
  origin = nullptr;
  userAgent = nullptr;
  ifNoneMatch = nullptr;
  ifMatch = nullptr;
  contentType = nullptr;
  content = nullptr;
  authRealm = nullptr;
  username = nullptr;
  password = nullptr;
  query = nullptr;
  port = 0;
  remoteAddr = 0;
  localAddr = 0;
  acceptEncoding = 0;
  contentLength = 0;
  numArgs = 0;
  numCookies = 0;
  rewritePort = 0;
  keepAlive = false;
  isXmlHttpRequest = false;
  doNotTrack = false;
  auth = false;
  std::memset(argNames, 0, sizeof argNames);
  std::memset(argValues, 0, sizeof argValues);
  std::memset(cookieNames, 0, sizeof cookieNames);
  std::memset(cookieValues, 0, sizeof cookieValues);
  method = WBS_METHOD_INVALID;
  doCache = true;
  rewriteHost.unset();
  rewritePath.unset();
  pool.clear();
}

void WbsHttpRequest::setHost(const char* value) { host = pool.intern(value); }
void WbsHttpRequest::setAccept(const char* value) { accept = pool.intern(value); }
void WbsHttpRequest::setAcceptCharset(const char* value) { acceptCharset = pool.intern(value); }
void WbsHttpRequest::setAcceptLanguage(const char* value) { acceptLanguage = pool.intern(value); }
void WbsHttpRequest::setReferrer(const char* value) { referrer = pool.intern(value); }
void WbsHttpRequest::setOrigin(const char* value) { origin = pool.intern(value); }
void WbsHttpRequest::setUserAgent(const char* value) { userAgent = pool.intern(value); }
void WbsHttpRequest::setContentType(const char* value) { contentType = pool.intern(value); }
void WbsHttpRequest::setIfNoneMatch(const char* value) { ifNoneMatch = pool.intern(value); }
void WbsHttpRequest::setIfMatch(const char* value) { ifMatch = pool.intern(value); }
void WbsHttpRequest::setQuery(const char* value) { query = pool.intern(value); }

void WbsHttpRequest::setCredentials(const char* user, const char* secret) {
  username = pool.intern(user);
  password = pool.intern(secret);
  auth = true;
}

void WbsHttpRequest::setConnection(const char* value) {
  keepAlive = equals(value, "keep-alive") || equals(value, "Keep-Alive");
}

void WbsHttpRequest::setXRequestedWith(const char* value) {
  isXmlHttpRequest = equals(value, "XMLHttpRequest");
}

void WbsHttpRequest::setDoNotTrack(const char* value) {
  doNotTrack = value != nullptr && !equals(value, "0");
}

void WbsHttpRequest::setCacheControl(const char* value) {
  doCache = !(equals(value, "max-age=0") || equals(value, "max-stale=0") || equals(value, "no-cache"));
}

void WbsHttpRequest::setAcceptEncoding(const char* value) {
  acceptEncoding = 0;
  if (value == nullptr) {
    return;
  }
  const char* at = value;
  while (true) {
    at += std::strspn(at, " ,");
    if (*at == '\0') {
      return;
    }
    acceptEncoding |= codingAt(at);
    at = std::strchr(at, ',');
    if (at == nullptr) {
      return;
    }
  }
}

bool WbsHttpRequest::storeCookie(const char* text, u32 length) {
  if (numCookies >= kMaxCookies) {
    return false;
  }
  const char* equalsSign = static_cast<const char*>(std::memchr(text, '=', length));
  if (equalsSign == nullptr || equalsSign + 1 == text + length) {
    return false;
  }
  u32 nameLength = static_cast<u32>(equalsSign - text);
  cookieNames[numCookies] = pool.intern(text, static_cast<i32>(nameLength));
  cookieValues[numCookies] = pool.intern(equalsSign + 1, static_cast<i32>(length - nameLength - 1));
  ++numCookies;
  return true;
}

void WbsHttpRequest::setCookies(const char* value) {
  if (value == nullptr) {
    return;
  }
  const char* piece = value;
  while (numCookies < kMaxCookies) {
    const char* end = std::strchr(piece, ';');
    u32 length = static_cast<u32>(end == nullptr ? std::strlen(piece) : end - piece);
    storeCookie(piece, length);
    if (end == nullptr) {
      return;
    }
    piece = end + std::strspn(end, " ;");
  }
}

bool WbsHttpRequest::addCookie(const char* text) {
  return text != nullptr && storeCookie(text, static_cast<u32>(std::strlen(text)));
}

void WbsHttpRequest::setArgs(u32 count, const char* const* names, const char* const* values) {
  numArgs = count < kMaxArgs ? count : kMaxArgs;
  for (u32 i = 0; i < numArgs; ++i) {
    argNames[i] = pool.intern(names[i]);
    argValues[i] = values != nullptr ? pool.intern(values[i]) : nullptr;
  }
}

const char* WbsHttpRequest::effectiveHost() const { return rewriteHost.isSet() ? rewriteHost.data : host; }

u32 WbsHttpRequest::effectivePort() const { return rewritePort != 0 ? rewritePort : port; }

const char* WbsHttpRequest::effectivePath() const { return rewritePath.isSet() ? rewritePath.data : path; }

const char* WbsHttpRequest::argValue(const char* name) const {
  for (u32 i = 0; i < numArgs; ++i) {
    if (equals(argNames[i], name)) {
      return argValues[i];
    }
  }
  return nullptr;
}

bool WbsHttpRequest::ifNoneMatchEquals(const char* entityTag) const {
  if (ifNoneMatch == nullptr || entityTag == nullptr) {
    return false;
  }
  size_t length = strnlen(ifNoneMatch, kMaxIfNoneMatch + 1);
  if (length > kMaxIfNoneMatch) {
    return false;
  }
  const char* tag = ifNoneMatch;
  if (*tag == '"' || *tag == '\'') {
    ++tag;
  }
  size_t tagLength = strcspn(tag, "\"'");
  return tagLength == std::strlen(entityTag) && std::memcmp(tag, entityTag, tagLength) == 0;
}

bool WbsHttpRequest::acceptEncodingText(char* buffer, u32* length) const {
  QoCbuf text;
  writeCodingNames(text, acceptEncoding);
  text.backspace(text.isEmpty() ? 0 : 2);
  return copyOut(text, buffer, length);
}

bool WbsHttpRequest::uriText(char* buffer, u32* length) const {
  QoCbuf text;
  text << "http://";
  const char* name = effectiveHost();
  if (name != nullptr) {
    text << name;
  } else {
    text << WbsIPv4{localAddr};
  }
  u32 portNumber = effectivePort();
  if (portNumber != 80) {
    text << ":" << portNumber;
  }
  const char* pathText = effectivePath();
  if (pathText != nullptr) {
    text << pathText;
  }
  return copyOut(text, buffer, length);
}

bool WbsHttpRequest::queryString(char* buffer, u32* length) const {
  QoCbuf text;
  if (query != nullptr) {
    text << "?" << query;
  } else {
    for (u32 i = 0; i < numArgs; ++i) {
      text << (i == 0 ? "?" : "&");
      wbsUrlEncodeComponent(text, argNames[i]);
      if (argValues[i] != nullptr) {
        text << "=";
        wbsUrlEncodeComponent(text, argValues[i]);
      }
    }
  }
  return copyOut(text, buffer, length);
}

bool WbsHttpRequest::cookieString(char* buffer, u32* length) const {
  QoCbuf text;
  for (u32 i = 0; i < numCookies; ++i) {
    text << (i == 0 ? "" : " ") << cookieNames[i] << "=" << cookieValues[i] << ";";
  }
  return copyOut(text, buffer, length);
}

QoStream& operator<<(QoStream& stream, const WbsHttpRequest& request) {
  stream << "WbsHttpRequest\n" << qoIndent();
  stream << "Method: " << wbsMethodName(request.method) << "\n";
  writeLine(stream, "Server: ", request.server);
  writeLine(stream, "Host: ", request.host);
  if (request.port != 0) {
    stream << "Port: " << request.port << "\n";
  }
  writeLine(stream, "Path: ", request.path);
  writeLine(stream, "Query: ", request.query);
  writeLine(stream, "RewriteHost: ", request.rewriteHost);
  if (request.rewritePort != 0) {
    stream << "RewritePort: " << request.rewritePort << "\n";
  }
  writeLine(stream, "RewritePath: ", request.rewritePath);
  if (request.remoteAddr != 0) {
    stream << "RemoteAddr: " << WbsIPv4{request.remoteAddr} << "\n";
  }
  if (request.localAddr != 0) {
    stream << "LocalAddr: " << WbsIPv4{request.localAddr} << "\n";
  }
  writeLine(stream, "Accept: ", request.accept);
  writeLine(stream, "AcceptCharset: ", request.acceptCharset);
  if (request.acceptEncoding != 0) {
    stream << "AcceptEncoding: ";
    writeCodingNames(stream, request.acceptEncoding);
    stream << request.acceptEncoding << "\n";
  }
  stream << (request.keepAlive ? "Connection: keep-alive\n" : "Connection: close\n");
  if (request.doNotTrack) {
    stream << "Do Not Track: true\n";
  }
  if (!request.doCache) {
    stream << "Do Cache: false\n";
  }
  writeLine(stream, "AcceptLanguage: ", request.acceptLanguage);
  writeLine(stream, "UserAgent: ", request.userAgent);
  writeLine(stream, "IfNoneMatch: ", request.ifNoneMatch);
  writeLine(stream, "Origin: ", request.origin);
  writeLine(stream, "Content Type: ", request.contentType);
  if (request.contentLength != 0) {
    stream << "Content Length: " << request.contentLength << "\n";
  }
  if (request.content != nullptr) {
    stream << "Content: (" << request.contentLength << " bytes)\n";
  }
  writeLine(stream, "IfMatch: ", request.ifMatch);
  writeLine(stream, "Referrer: ", request.referrer);
  if (request.auth) {
    writeLine(stream, "AuthRealm: ", request.authRealm);
    writeLine(stream, "Username:  ", request.username);
    stream << "Password:  " << (request.password != nullptr ? kWbsSecretMask : "") << "\n";
  }
  writePairs(stream, "URL Args: ", request.numArgs, request.argNames, request.argValues, false);
  writePairs(stream, "Cookies: ", request.numCookies, request.cookieNames, request.cookieValues, true);
  return stream << qoUnindent();
}
