#include "server/wbs_http_response.h"

#include <zlib.h>

#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qou_crc32.h"
#include "server/wbs_dump_text.h"
#include "server/wbs_http_request.h"

namespace {

// The cookie's attributes after its value.
void writeCookieAttributes(QoStream& stream, const WbsCookie& cookie) {
  if (cookie.domain != nullptr) {
    stream << " Domain=" << cookie.domain << ";";
  }
  if (cookie.path != nullptr) {
    stream << " Path=" << cookie.path << ";";
  }
  if (cookie.expires != 0) {
    stream << " Expires=";
    qoWriteHttpDate(stream, cookie.expires);
    stream << ";";
  }
  if ((cookie.flags & WBS_COOKIE_SECURE) != 0) {
    stream << " Secure;";
  }
  if ((cookie.flags & WBS_COOKIE_HTTP_ONLY) != 0) {
    stream << " HttpOnly;";
  }
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

void writeLine(QoStream& stream, const char* label, const WbsString& text) {
  if (text.isSet()) {
    stream << label;
    wbsWriteEscaped(stream, text.data);
    stream << "\n";
  }
}

// A text of several lines under its heading, one level further in, each line escaped.
void writeBlock(QoStream& stream, const char* heading, const WbsString& text) {
  if (!text.isSet()) {
    return;
  }
  stream << heading << qoIndent();
  const char* at = text.data;
  const char* end = text.data + text.length;
  while (at < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(at, '\n', end - at));
    const char* stop = lineEnd != nullptr ? lineEnd : end;
    QoCbuf raw(at, static_cast<u32>(stop - at));
    wbsWriteEscaped(stream, raw.buffer());
    stream << "\n";
    at = stop + 1;
  }
  stream << qoUnindent();
}

const char* encodingName(u32 encoding) {
  switch (encoding) {
    case 1:
      return "gzip";
    case 2:
      return "zlib";
    case 4:
      return "sdch";
    case 8:
      return "compress";
    default:
      return "";
  }
}

}  // namespace

QoStream& operator<<(QoStream& stream, const WbsCookie& cookie) {
  stream << orEmpty(cookie.name) << "=" << orEmpty(cookie.value) << ";";
  writeCookieAttributes(stream, cookie);
  return stream;
}

WbsHttpResponse::WbsHttpResponse() { reset(); }

void WbsHttpResponse::reset() {
  status = 0;
  content.unset();
  location.unset();
  cacheControl.unset();
  etag.unset();
  lastModified.unset();
  customHeaders.unset();
  errorMessage.unset();
  mimeType[0] = '\0';
  numCookies = 0;
  std::memset(cookies, 0, sizeof cookies);
  encoding = 0;
  encodedBody.clear();
  handler = QoSymbol();
}

void WbsHttpResponse::setContentType(const char* text) {
  if (text == nullptr) {
    mimeType[0] = '\0';
    return;
  }
  size_t length = strnlen(text, kMimeTypeSize - 1);
  std::memcpy(mimeType, text, length);
  mimeType[length] = '\0';
}

namespace {

// The gzip member header: ID1 ID2, CM 8 (deflate), FLG 0, MTIME 0; XFL and OS (0 each)
// replace the two-byte header that zlib's compress writes after it.
constexpr u8 kGzipHeader[8] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr u32 kGzipHeaderSize = 10;
constexpr u32 kZlibHeaderSize = 2;
constexpr u32 kAdlerTrailerSize = 4;
constexpr u32 kGzipTrailerSize = 8;

void putLittleEndian(u8* at, u32 value) {
  for (u32 byte = 0; byte < 4; ++byte) {
    at[byte] = static_cast<u8>(value >> (8 * byte));
  }
}

// The body as one gzip member in out: zlib's compress output less its own header and
// Adler-32 trailer is exactly the raw deflate data the member needs.
bool buildGzipMember(const u8* body, u32 length, QoCbuf& out) {
  uLongf deflated = compressBound(length);
  u64 room = u64{kGzipHeaderSize - kZlibHeaderSize} + deflated + kGzipTrailerSize;
  if (room > 0x7FFFFFFFu) {
    return false;
  }
  out.clear();
  out.reserve(static_cast<u32>(room));
  u8* member = reinterpret_cast<u8*>(out.buffer());
  std::memcpy(member, kGzipHeader, sizeof kGzipHeader);
  if (::compress(member + sizeof kGzipHeader, &deflated, body, length) != Z_OK ||
      deflated < kZlibHeaderSize + kAdlerTrailerSize) {
    out.clear();
    return false;
  }
  member[8] = 0;
  member[9] = 0;
  u32 end = static_cast<u32>(sizeof kGzipHeader + deflated - kAdlerTrailerSize);
  putLittleEndian(member + end, qouCrc32(body, length));
  putLittleEndian(member + end + 4, length);
  out.setLength(end + kGzipTrailerSize);
  return true;
}

}  // namespace

u32 WbsHttpResponse::compress(u32 acceptedCodings) {
  encodedBody.clear();
  encoding = WBS_ENCODING_NONE;
  if (bodyLength() < kMinCompressedBody || (acceptedCodings & WBS_ENCODING_GZIP) == 0) {
    return WBS_ENCODING_NONE;
  }
  if (!buildGzipMember(reinterpret_cast<const u8*>(content.data), bodyLength(), encodedBody)) {
    QoStreamLockScope scope(qoErr);
    qoErr << "Error compressing buffer.. sending uncompressed\n";
    return WBS_ENCODING_NONE;
  }
  encoding = WBS_ENCODING_GZIP;
  return WBS_ENCODING_GZIP;
}

QoStream& operator<<(QoStream& stream, const WbsHttpResponse& response) {
  stream << "WbsHttpResponse\n" << qoIndent();
  stream << "Status: " << response.status << "\n";
  if (response.cookieCount() > 0) {
    stream << "Cookies: \n" << qoIndent();
    for (u32 i = 0; i < response.cookieCount(); ++i) {
      const WbsCookie& cookie = response.cookies[i];
      wbsWriteEscaped(stream, orEmpty(cookie.name));
      stream << "=" << kWbsSecretMask << ";";
      writeCookieAttributes(stream, cookie);
      stream << "\n";
    }
    stream << qoUnindent();
  }
  if (response.mimeType[0] != '\0') {
    stream << "MimeType: ";
    wbsWriteEscaped(stream, response.mimeType);
    stream << "\n";
  }
  stream << "Content Length: " << response.content.size() << "\n";
  if (response.encoding != 0) {
    stream << "Encoding: " << encodingName(response.encoding) << "\n";
    stream << "Encoded Length: " << response.encodedBody.cursor() << "\n";
  }
  writeLine(stream, "Location: ", response.location);
  writeLine(stream, "Cache Control: ", response.cacheControl);
  writeLine(stream, "ETag: ", response.etag);
  writeLine(stream, "Last Modified: ", response.lastModified);
  writeBlock(stream, "Custom Headers:\n", response.customHeaders);
  writeBlock(stream, "Error Message:\n", response.errorMessage);
  if (response.handler.id() != 0) {
    stream << "Handler: " << response.handler << "\n";
  }
  if (response.content.isSet() && response.encoding == 0 &&
      std::strncmp(response.mimeType, "text/", 5) == 0) {
    stream << "Answer: (" << response.content.size() << " bytes of text)\n";
  }
  return stream << qoUnindent();
}
