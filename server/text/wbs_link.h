// Links to pages of this server: UrlRef writes an address, WbsLink an HTML anchor.
//
// Their servers, paths and labels come from requests (the Host header) and from drives,
// so both write them made safe: the server and the path percent-encoded (RFC 3986; the
// path keeps its '/' separators, the server its ':', '[' and ']'), the label
// HTML-escaped. The address then holds no byte that could end an attribute, start a tag
// or a template variable, or split a header, so it may go into a page or a Location
// header alike.
//
//   qoOut << WbsLink("localhost", 8080, "/bot/A1 B2", nullptr);
//   // <a href="http://localhost:8080/bot/A1-B2">bot/A1 B2</a>
//
// Neither owns its texts: they must outlive the object, which is meant to be written at
// once.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

struct UrlRef {
  // Keeps server and port, and path without its leading blanks and '/' characters.
  UrlRef(const char* server, u32 port, const char* path);

  const char* server;
  u32 port;
  const char* path;
};

// "http://" server, ":" port unless it is 80, "/", then the path (at most 1023
// characters of it) with every blank written as '-'.
QoStream& operator<<(QoStream& stream, const UrlRef& reference);

struct WbsLink {
  // As UrlRef; the label is the given one, else the path (after the skipping) when a
  // path is given, else the server.
  WbsLink(const char* server, u32 port, const char* path, const char* label);

  const char* server;
  u32 port;
  const char* path;
  const char* label;
};

// "<a href=\"" the link's UrlRef "\">" label "</a>".
QoStream& operator<<(QoStream& stream, const WbsLink& link);
