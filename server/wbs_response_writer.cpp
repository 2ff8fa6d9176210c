#include "server/wbs_response_writer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qou_crc32.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_http_status.h"
#include "server/wbs_connection.h"
#include "server/wbs_transaction.h"

namespace {

constexpr char kDefaultContentType[] = "text/html; charset=UTF-8";
constexpr char kCharsetSuffix[] = "; charset=UTF-8";

// Header lines of a handler that the server writes itself from the response's framing.
constexpr const char* kFramingHeaders[] = {"Content-Length", "Transfer-Encoding", "Connection",
                                           "Content-Encoding"};

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A value may hold blanks and tabs, never a line break or another control byte.
bool isCleanValue(const char* text, size_t length) {
  for (size_t at = 0; at < length; ++at) {
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (isControl(c) && c != '\t') {
      return false;
    }
  }
  return true;
}

void reportDropped(const char* name) {
  QoStreamLockScope scope(qoErr);
  qoErr << "Dropped a header line holding a control byte: " << name << "\n";
}

// "\r\nName: value" when value is clean; a line on qoErr instead otherwise.
void writeHeader(QoCbuf& out, const char* name, const char* value, size_t length) {
  if (!isCleanValue(value, length)) {
    reportDropped(name);
    return;
  }
  out << "\r\n" << name << ": ";
  out.write(value, static_cast<u32>(length));
}

void writeHeader(QoCbuf& out, const char* name, const WbsString& value) {
  writeHeader(out, name, value.data, value.size());
}

bool isSetAndNotEmpty(const WbsString& text) { return text.size() > 0; }

bool isMethodWithTag(u32 method) { return method == WBS_METHOD_GET || method == WBS_METHOD_HEAD; }

bool isTokenChar(unsigned char c) {
  return c > 0x20 && c < 0x7F && std::strchr("\"(),/:;<=>?@[\\]{}", c) == nullptr;
}

bool isFramingHeader(const char* name, size_t length) {
  for (const char* framing : kFramingHeaders) {
    if (std::strlen(framing) == length && strncasecmp(framing, name, length) == 0) {
      return true;
    }
  }
  return false;
}

// One line of customHeaders: written unchanged when it has the form "Name: value" with a
// clean value; a single CR before its line feed counts as the line's end.
void writeCustomLine(QoCbuf& out, const char* line, size_t length) {
  if (length > 0 && line[length - 1] == '\r') {
    --length;
  }
  if (length == 0) {
    return;
  }
  size_t nameLength = 0;
  while (nameLength < length && isTokenChar(static_cast<unsigned char>(line[nameLength]))) {
    ++nameLength;
  }
  if (nameLength == 0 || nameLength == length || line[nameLength] != ':' || !isCleanValue(line, length)) {
    reportDropped("custom header");
    return;
  }
  if (isFramingHeader(line, nameLength)) {
    return;
  }
  out << "\r\n";
  out.write(line, static_cast<u32>(length));
}

void writeCustomHeaders(QoCbuf& out, const WbsString& headers) {
  const char* at = headers.text();
  if (at == nullptr) {
    return;
  }
  const char* end = at + headers.size();
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (lineEnd == nullptr) {
      lineEnd = end;
    }
    writeCustomLine(out, at, static_cast<size_t>(lineEnd - at));
    at = lineEnd + 1;
  }
}

void writeCookies(QoCbuf& out, const WbsHttpResponse& response) {
  for (u32 index = 0; index < response.cookieCount(); ++index) {
    QoCbuf value;
    value << response.cookies[index];
    writeHeader(out, "Set-Cookie", value.buffer(), value.cursor());
  }
}

void writeContentType(QoCbuf& out, const char* mimeType) {
  if (mimeType[0] == '\0') {
    out << "\r\nContent-Type: " << kDefaultContentType;
    return;
  }
  size_t length = std::strlen(mimeType);
  if (!isCleanValue(mimeType, length)) {
    reportDropped("Content-Type");
    return;
  }
  out << "\r\nContent-Type: " << mimeType;
  if (std::strncmp(mimeType, "text/", 5) == 0 && strcasestr(mimeType, "charset=") == nullptr) {
    out << kCharsetSuffix;
  }
}

bool keepsConnection(const WbsHttpTransaction& transaction, const WbsResponsePolicy& policy) {
  return policy.hasHost && policy.hostKeepAlive && transaction.request().keepAlive != 0;
}

bool endsWithGzipSuffix(const WbsString& tag) {
  size_t suffix = sizeof kGzipTagSuffix - 1;
  return tag.size() >= suffix && std::memcmp(tag.data + tag.size() - suffix, kGzipTagSuffix, suffix) == 0;
}

void setBodyTag(WbsHttpResponse& response) {
  char hex[9];
  u32 crc = qouCrc32(reinterpret_cast<const u8*>(response.content.data), response.bodyLength());
  std::snprintf(hex, sizeof hex, "%x", crc);
  response.etag.assign(hex);
}

}  // namespace

bool wbsStatusHasBody(u32 status) {
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

bool wbsWillCompress(const WbsHttpTransaction& transaction, const WbsResponsePolicy& policy) {
  return policy.hasHost && policy.hostCompression &&
         (transaction.request().acceptEncoding & WBS_ENCODING_GZIP) != 0 &&
         transaction.response().bodyLength() >= WbsHttpResponse::kMinCompressedBody &&
         wbsStatusHasBody(transaction.response().status);
}

void wbsApplyCaching(WbsHttpTransaction& transaction, const WbsResponsePolicy& policy) {
  const WbsHttpRequest& request = *transaction.request();
  WbsHttpResponse& response = *transaction.response();
  bool acts = response.status == 304 || (response.status == 200 && response.bodyLength() > 0);
  if (!acts) {
    return;
  }
  if (policy.serverCacheControl != nullptr && !response.cacheControl.isSet()) {
    response.cacheControl.assign(policy.serverCacheControl);
  }
  if (!response.etag.isSet() && isMethodWithTag(request.method)) {
    setBodyTag(response);
  }
  if (isSetAndNotEmpty(response.etag) && wbsWillCompress(transaction, policy) &&
      !endsWithGzipSuffix(response.etag)) {
    response.etag.append(kGzipTagSuffix);
  }
  if (request.doCache && isSetAndNotEmpty(response.etag) && request.ifNoneMatchEquals(response.etag.text())) {
    response.status = isMethodWithTag(request.method) ? 304 : 412;
    response.content.unset();
  }
}

void wbsPrepareBody(WbsHttpTransaction& transaction, const WbsResponsePolicy& policy) {
  WbsHttpResponse& response = *transaction.response();
  response.minify();
  if (!policy.hasHost || !policy.hostCompression || !wbsStatusHasBody(response.status)) {
    return;
  }
  if (response.compress(transaction.request()->acceptEncoding) == WBS_ENCODING_NONE &&
      endsWithGzipSuffix(response.etag)) {
    // Compression failed after the tag was chosen: the plain body keeps the plain tag.
    response.etag.length -= static_cast<i32>(sizeof kGzipTagSuffix - 1);
    response.etag.data[response.etag.length] = '\0';
  }
}

bool wbsWriteHeaderBlock(QoCbuf& out, const WbsHttpTransaction& transaction,
                         const WbsResponsePolicy& policy) {
  const WbsHttpRequest& request = transaction.request();
  const WbsHttpResponse& response = transaction.response();
  out.clear();
  out << "HTTP/1.1 " << wbsStatusText(response.status) << "\r\nDate: ";
  qoWriteHttpDate(out);
  out << "\r\nServer: " << (request.server != nullptr ? request.server : kWbsServerSoftware);
  if (isSetAndNotEmpty(response.etag)) {
    // A quote inside would end the quoted tag early.
    if (isCleanValue(response.etag.data, response.etag.size()) &&
        std::strchr(response.etag.data, '"') == nullptr) {
      out << "\r\nETag: \"" << response.etag.data << "\"";
    } else {
      reportDropped("ETag");
    }
  }
  if (isSetAndNotEmpty(response.cacheControl)) {
    writeHeader(out, "Cache-Control", response.cacheControl);
  }
  if (isSetAndNotEmpty(response.lastModified)) {
    writeHeader(out, "Last-Modified", response.lastModified);
  }
  bool keepOpen = keepsConnection(transaction, policy);
  if (response.status == 304) {
    out << "\r\n\r\n";
    return keepOpen;
  }
  if (response.location.isSet()) {
    writeHeader(out, "Location", response.location);
  }
  out << (keepOpen ? "\r\nConnection: keep-alive" : "\r\nConnection: close");
  writeCookies(out, response);
  writeCustomHeaders(out, response.customHeaders);
  if (wbsStatusHasBody(response.status)) {
    u32 length = response.bodyLength();
    bool compressed = response.encoding == WBS_ENCODING_GZIP;
    if (length > 0) {
      writeContentType(out, response.mimeType);
    }
    if (policy.hasHost && policy.hostCompression && length >= WbsHttpResponse::kMinCompressedBody) {
      out << "\r\nVary: Accept-Encoding";
    }
    if (compressed) {
      out << "\r\nContent-Encoding:gzip";
    }
    out << "\r\nContent-Length: " << (compressed ? response.encodedBody.cursor() : length);
  }
  out << "\r\n\r\n";
  return keepOpen;
}

bool wbsSendResponse(WbsConnection& connection, const WbsHttpTransaction& transaction, const QoCbuf& header) {
  const WbsHttpRequest& request = transaction.request();
  const WbsHttpResponse& response = transaction.response();
  connection.addProfileEvent(WbsProfileKind::kSendBegin);
  bool sent = connection.send(header);
  connection.addProfileEvent(WbsProfileKind::kSendEnd);
  if (!sent || request.method == WBS_METHOD_HEAD || !wbsStatusHasBody(response.status)) {
    return sent;
  }
  bool compressed = response.encoding == WBS_ENCODING_GZIP;
  const char* body = compressed ? response.encodedBody.buffer() : response.content.data;
  u32 length = compressed ? response.encodedBody.cursor() : response.bodyLength();
  if (length == 0) {
    return true;
  }
  connection.addProfileEvent(WbsProfileKind::kSendBegin);
  sent = connection.send(body, static_cast<i32>(length));
  connection.addProfileEvent(WbsProfileKind::kSendEnd);
  return sent;
}
