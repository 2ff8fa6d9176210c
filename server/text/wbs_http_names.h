// The HTTP methods and request header names that the server knows, each one table from
// which the ids and the texts both come, and the parsers that map a request line's
// method and a header line's name to their ids.
//
//   char line[] = "Content-Type: text/html";
//   char* cursor = line;
//   WbsHeader header = wbsParseHeaderName(&cursor);   // WBS_HEADER_CONTENT_TYPE
//   // line now begins with "content-type", cursor points at "text/html"
//
// Names are found only when they are exactly a table name (methods case-sensitive,
// header names after lower-casing); everything else is the table's INVALID entry. The
// lookup indexes are built once at their first use (function-local statics, which C++
// builds under its own lock), so worker threads may parse from the start.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// Methods in id order; the ids are part of the plug-in interface.
#define WBS_METHODS(X)   \
  X(HEAD, "HEAD")        \
  X(GET, "GET")          \
  X(POST, "POST")        \
  X(PUT, "PUT")          \
  X(DELETE, "DELETE")    \
  X(TRACE, "TRACE")      \
  X(OPTIONS, "OPTIONS")  \
  X(CONNECT, "CONNECT")  \
  X(PATCH, "PATCH")      \
  X(INVALID, "*INVALID*")

enum WbsMethod : u32 {
#define WBS_METHOD_ENUM(name, text) WBS_METHOD_##name,
  WBS_METHODS(WBS_METHOD_ENUM)
#undef WBS_METHOD_ENUM
      WBS_METHOD_COUNT
};

// Request header names (lower case) in id order. INVALID stands for every header that
// is not in the table.
#define WBS_HEADERS(X)                              \
  X(ACCEPT, "accept")                               \
  X(ACCEPT_CHARSET, "accept-charset")               \
  X(ACCEPT_ENCODING, "accept-encoding")             \
  X(ACCEPT_LANGUAGE, "accept-language")             \
  X(AUTHORIZATION, "authorization")                 \
  X(CACHE_CONTROL, "cache-control")                 \
  X(CONNECTION, "connection")                       \
  X(COOKIE, "cookie")                               \
  X(COOKIE2, "cookie2")                             \
  X(CONTENT_LANGUAGE, "content-language")           \
  X(CONTENT_LENGTH, "content-length")               \
  X(CONTENT_MD5, "content-md5")                     \
  X(CONTENT_TYPE, "content-type")                   \
  X(DATE, "date")                                   \
  X(EXPECT, "expect")                               \
  X(FROM, "from")                                   \
  X(HOST, "host")                                   \
  X(IF_MATCH, "if-match")                           \
  X(IF_MODIFIED_SINCE, "if-modified-since")         \
  X(IF_NONE_MATCH, "if-none-match")                 \
  X(IF_RANGE, "if-range")                           \
  X(IF_UNMODIFIED_SINCE, "if-unmodified-since")     \
  X(KEEP_ALIVE, "keep-alive")                       \
  X(MAX_FORWARDS, "max-forwards")                   \
  X(ORIGIN, "origin")                               \
  X(PRAGMA, "pragma")                               \
  X(PROXY_AUTHORIZATION, "proxy-authorization")     \
  X(RANGE, "range")                                 \
  X(REFERER, "referer")                             \
  X(REFERRER, "referrer")                           \
  X(TE, "te")                                       \
  X(TRANSLATE, "translate")                         \
  X(UPGRADE, "upgrade")                             \
  X(USER_AGENT, "user-agent")                       \
  X(VIA, "via")                                     \
  X(WARNING, "warning")                             \
  X(X_REQUESTED_WITH, "x-requested-with")           \
  X(X_DO_NOT_TRACK, "x-do-not-track")               \
  X(DNT, "dnt")                                     \
  X(UA_CPU, "ua-cpu")                               \
  X(X_BLUECOAT_VIA, "x-bluecoat-via")               \
  X(WSHOST, "wshost")                               \
  X(WSIP, "wsip")                                   \
  X(X_PURPOSE, "x-purpose")                         \
  X(X_FORWARDED_FOR, "x-forwarded-for")             \
  X(X_POWERED_BY, "x-powered-by")                   \
  X(STATUS, "status")                               \
  X(LOCATION, "location")                           \
  X(INVALID, "*INVALID*")

enum WbsHeader : u32 {
#define WBS_HEADER_ENUM(name, text) WBS_HEADER_##name,
  WBS_HEADERS(WBS_HEADER_ENUM)
#undef WBS_HEADER_ENUM
      WBS_HEADER_COUNT
};

// The name of a method id; "*INVALID*" for an id outside the table (handler libraries
// reach this through the plug-in interface, so any id may arrive).
extern "C" __attribute__((visibility("default"))) const char* wbsMethodName(u32 method);
// The lower-case name of a header id; "*INVALID*" for an id outside the table.
const char* wbsHeaderName(u32 header);

QoStream& operator<<(QoStream& stream, WbsMethod method);
QoStream& operator<<(QoStream& stream, WbsHeader header);

// The method id of text (exact, case-sensitive); WBS_METHOD_INVALID for anything else.
WbsMethod wbsLookupMethod(const char* text);
// The header id of a lower-case name (exact); WBS_HEADER_INVALID for anything else.
WbsHeader wbsLookupHeaderName(const char* name);

// Cuts the method token off a request line in place: the token runs to the first blank,
// which becomes a terminator; *cursor is left at the next non-blank character (the
// request target), or at the end of a line without a blank.
WbsMethod wbsParseMethod(char** cursor);
// Lower-cases a header line's name in place up to its first ':', which becomes a
// terminator; *cursor is left at the value after the blanks that follow it. A line
// without ':' is lower-cased whole and *cursor ends at its end.
WbsHeader wbsParseHeaderName(char** cursor);
