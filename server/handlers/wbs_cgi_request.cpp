#include "server/handlers/wbs_cgi_request.h"

#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qou_escape.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_ipv4.h"
#include "server/text/wbs_percent.h"
#include "server/wbs_http_request.h"

namespace {

// The request's writer into a buffer of size bytes; null when it wrote nothing or the
// text did not fit (after a line naming the entry).
template <u32 size>
struct BoundedText {
  char text[size];

  template <typename Writer>
  const char* fill(const char* entry, Writer write) {
    u32 length = size;
    if (!write(text, &length)) {
      QoStreamLockScope lock(qoErr);
      qoErr << "CgiRequest: " << entry << " left out: " << length - 1 << " bytes are more than " << size - 1
            << "\n";
      return nullptr;
    }
    return length > 0 ? text : nullptr;
  }
};

bool hasText(const char* text) { return text != nullptr && text[0] != 0; }

}  // namespace

CgiRequest::CgiRequest(const WbsHttpRequest& request, const char* scriptName, const char* pathInfo,
                       const char* documentRoot, const char* scriptRoot, const char* resourceRoot)
    : body(request.content), bodyLength(request.contentLength) {
  QoCbuf value;
  add("GATEWAY_INTERFACE", "CGI/1.1");
  add("SERVER_PROTOCOL", "HTTP/1.1");
  add("DOCUMENT_ROOT", documentRoot);
  value << scriptRoot << "/" << scriptName;
  add("SCRIPT_FILENAME", value.buffer());
  value.clear();
  value << "/" << scriptName;
  add("SCRIPT_NAME", value.buffer());
  add("REDIRECT_STATUS", "200");
  if (hasText(pathInfo)) {
    value.clear();
    value << resourceRoot << pathInfo;
    add("PATH_TRANSLATED", value.buffer());
    add("PATH_INFO", pathInfo);
  }
  value.clear();
  value << WbsIPv4{request.localAddr};
  add("SERVER_ADDR", value.buffer());
  const char* host = request.effectiveHost();
  add("SERVER_NAME", host);
  add("HTTP_HOST", host);
  add("SERVER_SOFTWARE", request.server);
  add("REQUEST_METHOD", wbsMethodName(request.method));

  BoundedText<CgiRequest::kQueryStringSize> query;
  const char* queryText = query.fill(
      "QUERY_STRING", [&request](char* buffer, u32* length) { return request.queryString(buffer, length); });
  if (queryText != nullptr) {
    add("QUERY_STRING", queryText + 1);
  }
  if (request.numCookies > 0) {
    BoundedText<CgiRequest::kCookieStringSize> cookies;
    add("HTTP_COOKIE", cookies.fill("HTTP_COOKIE", [&request](char* buffer, u32* length) {
      return request.cookieString(buffer, length);
    }));
  }
  // The URI with its path encoded again, as the client would have sent it.
  value.clear();
  value << "http://";
  if (hasText(host)) {
    value << host;
  } else {
    value << WbsIPv4{request.localAddr};
  }
  if (request.effectivePort() != 80) {
    value << ":" << request.effectivePort();
  }
  wbsUrlEncodePath(value, request.effectivePath());
  if (value.cursor() < kUriTextSize) {
    add("SCRIPT_URI", value.buffer());
  } else {
    QoStreamLockScope lock(qoErr);
    qoErr << "CgiRequest: SCRIPT_URI left out: " << value.cursor() << " bytes are more than "
          << kUriTextSize - 1 << "\n";
  }
  value.clear();
  value << WbsIPv4{request.remoteAddr};
  add("REMOTE_ADDR", value.buffer());
  value.clear();
  value << request.effectivePort();
  add("SERVER_PORT", value.buffer());
  value.clear();
  wbsUrlEncodePath(value, request.path);
  if (queryText != nullptr) {
    value << queryText;
  }
  add("REQUEST_URI", value.buffer());
  add("SCRIPT_URL", request.path);
  if (request.method == WBS_METHOD_POST || request.method == WBS_METHOD_PUT) {
    add("CONTENT_TYPE", request.contentType != nullptr ? request.contentType : "");
    value.clear();
    value << (request.contentLength > 0 ? request.contentLength : 0);
    add("CONTENT_LENGTH", value.buffer());
  }
  if (request.accept != nullptr) {
    add("HTTP_ACCEPT", request.accept);
  }
  if (request.acceptCharset != nullptr) {
    add("HTTP_ACCEPT_CHARSET", request.acceptCharset);
  }
  if (request.acceptLanguage != nullptr) {
    add("HTTP_ACCEPT_LANGUAGE", request.acceptLanguage);
  }
  if (request.userAgent != nullptr) {
    add("HTTP_USER_AGENT", request.userAgent);
  }
  if (request.referrer != nullptr) {
    add("HTTP_REFERER", request.referrer);
  }
  add("HTTP_CONNECTION", request.keepAlive ? "keep-alive" : "close");
  if (request.acceptEncoding != 0) {
    char codings[WbsHttpRequest::kAcceptEncodingTextSize];
    u32 length = sizeof codings;
    if (request.acceptEncodingText(codings, &length) && length > 0) {
      add("HTTP_ACCEPT_ENCODING", codings);
    }
  }
  finish();
}

void CgiRequest::add(const char* name, const char* value) {
  mOffsets.push_back(block.cursor());
  block << name << "=" << (value != nullptr ? value : "");
  block.write("", 1);
}

// The block no longer grows, so the pointers into it stay valid.
void CgiRequest::finish() {
  entries.clear();
  for (u32 index = 0; index < mOffsets.count(); ++index) {
    entries.push_back(block.buffer() + mOffsets[index]);
  }
  entries.push_back(nullptr);
}

const char* CgiRequest::find(const char* name) const {
  size_t length = std::strlen(name);
  for (u32 index = 0; entries[index] != nullptr; ++index) {
    if (std::strncmp(entries[index], name, length) == 0 && entries[index][length] == '=') {
      return entries[index];
    }
  }
  return nullptr;
}

QoStream& operator<<(QoStream& stream, const CgiRequest& request) {
  stream << "CgiRequest:\n";
  QoCbuf escaped;
  QoCbuf masked;
  for (u32 index = 0; request.entries[index] != nullptr; ++index) {
    const char* entry = request.entries[index];
    if (std::strncmp(entry, "HTTP_COOKIE=", 12) == 0) {
      // Each "name=value;" keeps its name only.
      masked.clear();
      masked << "HTTP_COOKIE=";
      for (const char* at = entry + 12; *at != 0;) {
        const char* equals = std::strchr(at, '=');
        const char* end = std::strchr(at, ';');
        if (equals == nullptr || end == nullptr || equals > end) {
          break;
        }
        masked.write(at, static_cast<u32>(equals - at));
        masked << "=***;";
        at = end + 1;
        while (*at == ' ') {
          masked << " ";
          ++at;
        }
      }
      entry = masked.buffer();
    }
    stream << "  " << qouEscape(escaped, entry, false) << "\n";
  }
  if (request.bodyLength != 0) {
    stream << "body size: " << request.bodyLength << "\n";
  }
  return stream;
}
