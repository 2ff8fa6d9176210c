// WbsHttpResponse: what the handlers answer to one request, and WbsCookie, one cookie
// that a handler sets.
//
// Handlers write the fields directly; the connection loop writes the status line, the
// headers and the body from them. Every text is a WbsString, so a handler may grow one
// inside its library and the server frees it. A reset between two requests unsets them
// and keeps their storage.
//
//   response->status = 200;
//   response->content.assign(page, pageLength);
//   response->setContentType("text/html");
//   response->cookies[response->numCookies++] = WbsCookie{"sid", id, nullptr, "/", 3600,
//                                                         WBS_COOKIE_HTTP_ONLY};
//
// The field layout is part of the plug-in interface. One worker thread at a time.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_string.h"

class QoStream;

enum WbsCookieFlags : u32 {
  WBS_COOKIE_SECURE = 1,
  WBS_COOKIE_HTTP_ONLY = 2,
};

// The texts stay the handler's and must live until the response is written.
struct WbsCookie {
  const char* name;
  const char* value;
  // Null: no Domain attribute.
  const char* domain;
  // Null: no Path attribute.
  const char* path;
  // Seconds from now; 0: no Expires attribute.
  i32 expires;
  // WbsCookieFlags.
  u32 flags;
};

// The Set-Cookie value: "name=value;" then " Domain=d;", " Path=p;", " Expires=<date>;"
// (now plus expires seconds, as an HTTP date), " Secure;" and " HttpOnly;", each only
// when given.
QoStream& operator<<(QoStream& stream, const WbsCookie& cookie);

class WbsHttpResponse {
 public:
  // Cookies one response can set; handlers set at most this many.
  static constexpr u32 kMaxCookies = 16;
  // mimeType holds this many characters and a NUL.
  static constexpr u32 kMimeTypeSize = 100;
  // Shorter bodies go plain: compression would gain little.
  static constexpr u32 kMinCompressedBody = 500;

  // Every string unset without storage, then reset.
  WbsHttpResponse();
  WbsHttpResponse(const WbsHttpResponse&) = delete;
  WbsHttpResponse& operator=(const WbsHttpResponse&) = delete;

  // Status 0, every string unset (storage kept), mimeType empty, no cookies, no
  // encoded body, encoding 0, handler 0.
  void reset();
  // Copies at most 99 characters of text (null: none) into mimeType.
  void setContentType(const char* text);
  QoSymbol handlerType() const { return handler; }
  // The body to send: content, or nothing when it is unset or empty.
  u32 bodyLength() const { return content.size(); }
  // Fills encodedBody with the body as one gzip member when it has at least
  // kMinCompressedBody bytes and acceptedCodings has the gzip bit; the coding used (0
  // or WBS_ENCODING_GZIP), also left in encoding. A compression that fails leaves the
  // body plain after a line on qoErr.
  u32 compress(u32 acceptedCodings);
  // Minification is not done: the body goes as the handler made it.
  void minify() {}

  // The cookies in use: numCookies, but never more than kMaxCookies.
  u32 cookieCount() const { return numCookies < kMaxCookies ? numCookies : kMaxCookies; }

  // The HTTP status code; 0 while no handler has answered.
  u32 status;
  // The body; unset or empty: none.
  WbsString content;
  WbsString location;
  WbsString cacheControl;
  // The entity tag, without quotes.
  WbsString etag;
  // Last-Modified as the handler formatted it.
  WbsString lastModified;
  // Further header lines "Name: value", separated by line feeds.
  WbsString customHeaders;
  // The text that the error handler shows.
  WbsString errorMessage;
  // Empty: the default content type.
  char mimeType[kMimeTypeSize];
  u32 numCookies;
  WbsCookie cookies[kMaxCookies];
  // The compressed body.
  QoCbuf encodedBody;
  // The coding of encodedBody (WbsEncoding): 0 or gzip.
  u32 encoding;
  // The type name of the handler that answered; 0: none.
  QoSymbol handler;
};

// The response's fields that are set, one per line under "WbsHttpResponse". Cookie
// values are masked and bodies given by their length, since the dump reaches the
// system log and error pages; control bytes are escaped.
QoStream& operator<<(QoStream& stream, const WbsHttpResponse& response);
