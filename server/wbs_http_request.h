// WbsHttpRequest: one parsed HTTP request, as the parser leaves it for the handlers.
//
// Every text field points at a NUL-terminated copy in the request's own string pool,
// or is null when the request did not give it; a reset clears them all at once. The
// setters turn header values into fields: most intern the value as it stands, a few
// read it (Accept-Encoding into a bit set, Cookie into name-value pairs, and the
// exact-match flags of Connection, X-Requested-With, DNT and Cache-Control).
//
//   request.setAcceptEncoding("gzip, deflate");   // acceptEncoding == 3
//   request.setCookies("a=1; b=2");               // numCookies == 2
//   const char* page = request.argValue("page");  // null when absent or without value
//
// Handlers read the fields and write only the rewrite fields and authRealm. Whoever
// reads host, port or path uses the effective values: the rewritten one when a handler
// set it. The text writers (uriText, queryString, cookieString, acceptEncodingText)
// fill a caller's buffer for the CGI environment: on entry *length is the buffer's
// capacity; true when the text and its NUL fit, with *length the text length; false
// otherwise, with *length the size needed (text length + 1) and the buffer's bytes not
// to be used.
//
// The field layout is part of the plug-in interface. One worker thread at a time.
#pragma once

#include "libs/runtime/qo_types.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_string.h"
#include "server/wbs_string_pool.h"

class QoStream;

// Content codings, as bits of acceptEncoding and values of a response's encoding.
enum WbsEncoding : u32 {
  WBS_ENCODING_NONE = 0,
  WBS_ENCODING_GZIP = 1,
  WBS_ENCODING_DEFLATE = 2,
  WBS_ENCODING_SDCH = 4,
  WBS_ENCODING_COMPRESS = 8,
};

class WbsHttpRequest {
 public:
  static constexpr u32 kMaxArgs = 50;
  static constexpr u32 kMaxCookies = 20;
  // The pool's first chunk of text storage.
  static constexpr u32 kPoolChunkSize = 1024;
  // Enough for acceptEncodingText with every bit set, and its NUL.
  static constexpr u32 kAcceptEncodingTextSize = 30;
  // The longest If-None-Match value that ifNoneMatchEquals compares.
  static constexpr u32 kMaxIfNoneMatch = 63;

  // An empty request, as after reset.
  WbsHttpRequest();
  WbsHttpRequest(const WbsHttpRequest&) = delete;
  WbsHttpRequest& operator=(const WbsHttpRequest&) = delete;

  // Every text null, every number 0, every flag false; then method invalid, doCache
  // true, the rewrite strings unset (storage kept); last the pool is cleared.
  void reset();

  // Simple setters: each interns the value (null stores null).
  void setHost(const char* value);
  void setAccept(const char* value);
  void setAcceptCharset(const char* value);
  void setAcceptLanguage(const char* value);
  void setReferrer(const char* value);
  void setOrigin(const char* value);
  void setUserAgent(const char* value);
  void setContentType(const char* value);
  void setIfNoneMatch(const char* value);
  void setIfMatch(const char* value);
  // The query as the client sent it, after the '?', still percent-encoded.
  void setQuery(const char* value);
  // Interns both (null stores null) and sets auth.
  void setCredentials(const char* user, const char* password);

  // Exact-match flags: keepAlive for exactly "keep-alive" or "Keep-Alive";
  // isXmlHttpRequest for exactly "XMLHttpRequest"; doNotTrack unless exactly "0";
  // doCache false for exactly "max-age=0", "max-stale=0" or "no-cache". A null value
  // counts as no match.
  void setConnection(const char* value);
  void setXRequestedWith(const char* value);
  void setDoNotTrack(const char* value);
  void setCacheControl(const char* value);

  // The bits of the comma-separated codings "gzip" and "x-gzip" (1), "deflate" (2) and
  // "x-compress" (8); a name counts only when the end, a blank or a comma follows it,
  // so one with parameters ("gzip;q=1.0") does not. Null gives 0.
  void setAcceptEncoding(const char* value);
  // The name=value pairs of a Cookie header, split at ';' (blanks after a ';' skipped,
  // names and values untrimmed), up to kMaxCookies; a piece without '=' or with an
  // empty value is dropped. The header text is not changed.
  void setCookies(const char* value);
  // One "name=value" cookie; false when kMaxCookies are stored, when there is no '=' or
  // when the value is empty.
  bool addCookie(const char* text);
  // The first kMaxArgs names and values (a null value, or no values at all, stays null);
  // the rest is dropped.
  void setArgs(u32 count, const char* const* names, const char* const* values);

  // The rewritten host when a handler set one, else host.
  const char* effectiveHost() const;
  // The rewritten port when not 0, else port.
  u32 effectivePort() const;
  // The rewritten path when a handler set one, else path.
  const char* effectivePath() const;
  // The value of the first argument named exactly name; null when there is none or it
  // has no value.
  const char* argValue(const char* name) const;

  // Whether the first entity tag of If-None-Match is entityTag: one leading double or
  // single quote is skipped and the tag ends at the next quote, so a weak tag ("W/...")
  // never matches. False without If-None-Match, without entityTag, or for a header
  // longer than kMaxIfNoneMatch characters (a tag of ours has at most 11).
  bool ifNoneMatchEquals(const char* entityTag) const;
  // "gzip, deflate, sdch, compress" for the bits set, in that order; empty for none.
  bool acceptEncodingText(char* buffer, u32* length) const;
  // "http://", the effective host (or the local address in dotted form when there is
  // none), ":" and the effective port unless it is 80, then the effective path.
  bool uriText(char* buffer, u32* length) const;
  // '?' and the query as the client sent it; without one, '?' and the arguments
  // percent-encoded and joined by '&' ("name" or "name=value"); empty without either.
  bool queryString(char* buffer, u32* length) const;
  // Each cookie as "name=value;", one blank between two: "a=1; b=2;".
  bool cookieString(char* buffer, u32* length) const;

  // Set at the start of every request by the connection loop.
  const char* server;
  u32 method;
  // The name part of the Host header, lower-cased.
  const char* host;
  // The listen port on which the connection was accepted.
  u32 port;
  // The decoded path of the request target.
  const char* path;
  // IPv4 addresses, the first dotted part in the most significant byte.
  u32 remoteAddr;
  u32 localAddr;
  const char* accept;
  const char* acceptCharset;
  // WbsEncoding bits.
  u32 acceptEncoding;
  // Content-Language lands here too.
  const char* acceptLanguage;
  const char* referrer;
  const char* origin;
  const char* userAgent;
  const char* ifNoneMatch;
  const char* ifMatch;
  u8 keepAlive;
  u8 isXmlHttpRequest;
  u8 doNotTrack;
  // False when the client forbade a cached answer.
  u8 doCache;
  const char* contentType;
  i32 contentLength;
  // The body: a NUL-terminated copy of contentLength bytes.
  const char* content;
  u8 auth;
  // Set by a handler that demands authentication; never by the server.
  const char* authRealm;
  const char* username;
  const char* password;
  u32 numArgs;
  const char* argNames[kMaxArgs];
  // Null for an argument given without a value.
  const char* argValues[kMaxArgs];
  u32 numCookies;
  const char* cookieNames[kMaxCookies];
  const char* cookieValues[kMaxCookies];
  // Written by handlers to send the request on to another host, path or port (0: not
  // rewritten).
  WbsString rewriteHost;
  WbsString rewritePath;
  u32 rewritePort;
  // The query after the '?' as the client sent it, still percent-encoded; null without
  // one.
  const char* query;
  // The storage of every text above but the two rewrite strings.
  WbsStringPool pool;

 private:
  // Stores one cookie of length bytes of text; the addCookie rules.
  bool storeCookie(const char* text, u32 length);
};

// The request's fields that are set, one per line under "WbsHttpRequest". The dump goes
// to the system log and error pages: the password and the cookie values are masked,
// the body is given by its length, and control bytes are escaped.
QoStream& operator<<(QoStream& stream, const WbsHttpRequest& request);
