// CgiRequest: the CGI/1.1 environment of one script run, built from an HTTP request, and
// the body that goes to the script's standard input.
//
//   CgiRequest cgi(request, "test.pl", "/x/y", documentRoot, scriptRoot, resourceRoot);
//   runCgiProcess(command{..., cgi.environment(), ...}, cgi.body, cgi.bodyLength, ...);
//
// The environment is the whole of the child's: nothing of the server's own environment
// (no PATH) and no request header beyond the few named below, so a "Proxy" header never
// becomes HTTP_PROXY. QUERY_STRING is the query as the client sent it, REQUEST_URI and
// SCRIPT_URI carry the path percent-encoded again, so that a script which decodes them
// sees what the client meant, not a second decoding. An entry whose text does not fit
// its bound is left out with a line on qoErr.
//
// One worker thread; the request must outlive it (the body is borrowed).
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;
class WbsHttpRequest;

class CgiRequest {
 public:
  // The bounds of the texts the request writes for QUERY_STRING, HTTP_COOKIE and
  // SCRIPT_URI, their NUL included.
  static constexpr u32 kQueryStringSize = 2048;
  static constexpr u32 kCookieStringSize = 4096;
  static constexpr u32 kUriTextSize = 4096;

  // pathInfo null or empty: no PATH_INFO and no PATH_TRANSLATED.
  CgiRequest(const WbsHttpRequest& request, const char* scriptName, const char* pathInfo,
             const char* documentRoot, const char* scriptRoot, const char* resourceRoot);
  CgiRequest(const CgiRequest&) = delete;
  CgiRequest& operator=(const CgiRequest&) = delete;

  // "NAME=value" entries in order, ended by null; valid while this object lives.
  const char* const* environment() const { return entries.data(); }
  // The entry that begins with name and '=', or null.
  const char* find(const char* name) const;

  // Entries, each NUL-terminated, one after the other.
  QoCbuf block;
  // Pointers into block, then null.
  QoVector<const char*> entries;
  const char* body;
  i32 bodyLength;

 private:
  void add(const char* name, const char* value);
  void finish();
  QoVector<u32> mOffsets;
};

// "CgiRequest:\n", each entry on an indented line (cookie values masked), then, with a
// body, "body size: " and its length. The dump reaches the system log: control bytes
// are escaped.
QoStream& operator<<(QoStream& stream, const CgiRequest& request);
