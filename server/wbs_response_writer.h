// The last road of an answered request: caching with entity tags and If-None-Match,
// compression, the status line and header block, and the sends.
//
//   WbsResponsePolicy policy{serverCacheControl, true, hostKeepAlive, hostCompression};
//   wbsApplyCaching(transaction, policy);
//   wbsLogAccess(accessLog, transaction);          // the status that caching left
//   wbsPrepareBody(transaction, policy);           // gzip when allowed and accepted
//   QoCbuf header;
//   bool keepOpen = wbsWriteHeaderBlock(header, transaction, policy);
//   wbsSendResponse(connection, transaction, header);
//   if (!keepOpen) ... end the connection loop
//
// Where a client would be misled the writer takes the sound form:
// - an answer that says "Connection: close" is the last on its connection, and a 304
//   (which names no connection) stays open only when the request asked for keep-alive
//   and the host allows it;
// - the gzip variant is another representation: its entity tag has kGzipTagSuffix, so
//   If-None-Match tells the two apart, and every body that the host would compress
//   says "Vary: Accept-Encoding";
// - 1xx, 204 and 304 answers carry neither a body nor a Content-Length;
// - a header value with a CR, LF or other control byte is never written (a line on
//   qoErr instead), and handler header lines that would contradict the framing
//   (Content-Length, Transfer-Encoding, Connection, Content-Encoding) are dropped;
// - a content type that names its charset keeps it.
//
// Everything here runs on the worker that owns the transaction.
#pragma once

#include "libs/runtime/qo_types.h"

class QoCbuf;
class WbsConnection;
class WbsHttpTransaction;

// The server software text, sent as the Server header.
inline constexpr const char kWbsServerSoftware[] = "Corvane (Linux) v0.21.2117";
// Appended to the entity tag of a compressed answer.
inline constexpr const char kGzipTagSuffix[] = "-gz";

// What the server and the chosen host decide for an answer.
struct WbsResponsePolicy {
  // The server's "cacheControl" default; null when there is none.
  const char* serverCacheControl;
  // False when no host was found for the request.
  bool hasHost;
  // The host's "enableKeepAlive".
  bool hostKeepAlive;
  // The host's "enableCompression".
  bool hostCompression;
};

// Acts on a 304, or on a 200 with a body: the server's Cache-Control default when the
// handler set none; for GET and HEAD without a handler's tag, the entity tag: the CRC-32
// of the body in lower-case hexadecimal (kGzipTagSuffix added when the body will go
// compressed); then, unless the client forbade a cached answer, an If-None-Match equal
// to the tag turns a GET or HEAD into 304 and any other method into 412, without body.
void wbsApplyCaching(WbsHttpTransaction& transaction, const WbsResponsePolicy& policy);

// Whether the body will go gzip-compressed: a host that compresses, a client that
// accepts gzip and a body of at least WbsHttpResponse::kMinCompressedBody bytes.
bool wbsWillCompress(const WbsHttpTransaction& transaction, const WbsResponsePolicy& policy);

// Minifies (nothing) and, when the host compresses, compresses the body for the client.
void wbsPrepareBody(WbsHttpTransaction& transaction, const WbsResponsePolicy& policy);

// Writes the status line and the header block, ending in an empty line, into out (which
// is emptied first). True when the connection stays open after this answer.
bool wbsWriteHeaderBlock(QoCbuf& out, const WbsHttpTransaction& transaction, const WbsResponsePolicy& policy);

// Whether an answer of status carries a body at all (1xx, 204 and 304 do not).
bool wbsStatusHasBody(u32 status);

// Sends header, then the body (none for HEAD and for answers without a body): the
// compressed one when there is one. Each send is framed by the connection's profile
// points. False when a send failed (the socket has said why).
bool wbsSendResponse(WbsConnection& connection, const WbsHttpTransaction& transaction, const QoCbuf& header);
