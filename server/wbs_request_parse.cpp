#include "server/wbs_request_parse.h"

#include <strings.h>

#include <cstring>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_escape.h"
#include "libs/runtime/qou_text.h"
#include "server/text/wbs_base64.h"
#include "server/text/wbs_html_entity.h"
#include "server/text/wbs_http_names.h"
#include "server/text/wbs_url.h"
#include "server/wbs_debug_tokens.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

const QoSymbol kStateReading(">net");
const QoSymbol kStateRead("|net");

// Not in the header table, but it decides the framing of the body.
constexpr const char* kTransferEncoding = "transfer-encoding";
constexpr const char* kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// What one request head said about its own framing, and the first reason to refuse it.
struct HeadState {
  const WbsParseSettings& settings;
  WbsLineReader& reader;
  WbsHttpRequest* request;
  // The status to answer instead of handling the request; 0 while none.
  u32 refusal = 0;
  bool sawContentLength = false;
  bool sawHost = false;
  bool expectContinue = false;
  // A banned user agent: a port abuse that closed the connection.
  bool abused = false;
};

void refuse(HeadState& head, u32 status) {
  if (head.refusal == 0)
    head.refusal = status;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isControlByte(u8 byte) { return byte < 0x20 || byte == 0x7F; }

bool equalsNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

void writeUnsupported(WbsHeader header, const char* value) {
  QoCbuf escaped;
  qoErr << "Unsupported header type: " << wbsHeaderName(header) << ": " << qouEscape(escaped, value, false)
        << "\n";
}

// The request target: entities decoded, then cut into path and arguments. False when
// the decoded target holds a control byte, which no file or handler name may hold and
// which would end the path's text early.
bool storeTarget(WbsHttpRequest* request, char* target) {
  char* end = target;
  while (*end && *end != ' ')
    ++end;
  *end = 0;
  // The query as the client sent it, for the CGI environment: the arguments are
  // decoded, and joining them again would turn an encoded '&' into a separator.
  if (const char* question = strchr(target, '?')) {
    request->setQuery(question + 1);
  }
  QoCbuf decoded;
  wbsHtmlEntityDecode(decoded, target);
  Url url(decoded.buffer());
  if (url.rawLength() != strlen(url.raw()))
    return false;
  if (const char* path = url.path()) {
    for (const char* c = path; *c; ++c) {
      if (isControlByte(static_cast<u8>(*c)))
        return false;
    }
    request->path = request->pool.intern(path);
  }
  u32 count = url.argumentCount();
  if (count == 0)
    return true;
  if (count > WbsHttpRequest::kMaxArgs)
    count = WbsHttpRequest::kMaxArgs;
  const char* names[WbsHttpRequest::kMaxArgs];
  const char* values[WbsHttpRequest::kMaxArgs];
  for (u32 i = 0; i < count; ++i) {
    names[i] = url.argumentName(i);
    values[i] = url.argumentValue(i);
  }
  request->setArgs(count, names, values);
  return true;
}

void parseRequestLine(HeadState& head, char* line) {
  if (strchr(line, '\r'))
    refuse(head, 400);
  char* cursor = line;
  WbsMethod method = wbsParseMethod(&cursor);
  switch (method) {
    case WBS_METHOD_HEAD:
    case WBS_METHOD_GET:
    case WBS_METHOD_POST:
    case WBS_METHOD_OPTIONS:
      head.request->method = method;
      if (!storeTarget(head.request, cursor))
        refuse(head, 400);
      return;
    default:
      head.request->method = WBS_METHOD_INVALID;
      head.request->path = nullptr;
      qoErr << "Invalid http request type: " << wbsMethodName(method) << "\n";
      return;
  }
}

// Digits only, optionally followed by blanks; anything else is no length at all. A
// value beyond the bound (or beyond 32 bits) gives a length above the bound.
bool readContentLength(const char* value, u64* length) {
  u64 number = 0;
  const char* c = value;
  for (; *c >= '0' && *c <= '9'; ++c) {
    if (number <= 0xFFFFFFFFull)
      number = number * 10 + static_cast<u64>(*c - '0');
  }
  if (c == value)
    return false;
  while (isBlank(*c))
    ++c;
  if (*c)
    return false;
  *length = number;
  return true;
}

void parseContentLength(HeadState& head, const char* value) {
  u64 length = 0;
  if (!readContentLength(value, &length)) {
    refuse(head, 400);
    return;
  }
  u32 bound = head.settings.maxContentLength;
  if (bound > 0x7FFFFFFFu)
    bound = 0x7FFFFFFFu;
  if (length > bound) {
    refuse(head, 413);
    return;
  }
  // A second, different length leaves two framings of one body: a smuggling attempt.
  if (head.sawContentLength && static_cast<u64>(head.request->contentLength) != length) {
    refuse(head, 400);
  }
  head.sawContentLength = true;
  head.request->contentLength = static_cast<i32>(length);
}

// "Basic <base64 of user:password>"; anything that does not decode to a text with a
// ':' gives no credentials.
void parseCredentials(WbsHttpRequest* request, const char* value) {
  if (const char* blank = strchr(value, ' ')) {
    value = blank;
    while (*value == ' ')
      ++value;
  }
  QoCbuf decoded;
  if (!wbsBase64Decode(decoded, value))
    return;
  char* text = decoded.buffer();
  char* colon = static_cast<char*>(memchr(text, ':', decoded.cursor()));
  if (!colon)
    return;
  *colon = 0;
  request->setCredentials(text, colon + 1);
}

void parseHost(HeadState& head, char* value) {
  if (head.sawHost)
    refuse(head, 400);
  head.sawHost = true;
  if (char* colon = strchr(value, ':'))
    *colon = 0;
  qouToLower(value);
  head.request->setHost(value);
}

void parseUserAgent(HeadState& head, const char* value) {
  QoRegexMatch match;
  for (u32 i = 0; i < head.settings.bannedUserAgents.count(); ++i) {
    if (head.settings.bannedUserAgents[i]->search(value, match)) {
      QoCbuf reason;
      reason << "access by banned user agent - " << value;
      head.reader.portAbuse(reason.buffer());
      head.abused = true;
      return;
    }
  }
  head.request->setUserAgent(value);
}

void parseUnknownHeader(HeadState& head, const char* name) {
  if (strcmp(name, kTransferEncoding) == 0) {
    // Without chunked decoding its body would be read as the next request.
    refuse(head, 501);
    return;
  }
  if (wbsTxnParsedToken.isEnabled()) {
    QoCbuf escaped;
    qoErr << "Unknown header type: \"" << qouEscape(escaped, name, false) << "\"\n";
  }
}

// The headers whose value goes to a request setter as it stands.
using HeaderSetter = void (WbsHttpRequest::*)(const char*);
struct StoredHeader {
  WbsHeader header;
  HeaderSetter setter;
};
constexpr StoredHeader kStoredHeaders[] = {
    {WBS_HEADER_ACCEPT, &WbsHttpRequest::setAccept},
    {WBS_HEADER_ACCEPT_CHARSET, &WbsHttpRequest::setAcceptCharset},
    {WBS_HEADER_ACCEPT_LANGUAGE, &WbsHttpRequest::setAcceptLanguage},
    {WBS_HEADER_CONTENT_LANGUAGE, &WbsHttpRequest::setAcceptLanguage},
    {WBS_HEADER_CONTENT_TYPE, &WbsHttpRequest::setContentType},
    {WBS_HEADER_IF_MATCH, &WbsHttpRequest::setIfMatch},
    {WBS_HEADER_IF_NONE_MATCH, &WbsHttpRequest::setIfNoneMatch},
    {WBS_HEADER_ORIGIN, &WbsHttpRequest::setOrigin},
    {WBS_HEADER_REFERER, &WbsHttpRequest::setReferrer},
    {WBS_HEADER_REFERRER, &WbsHttpRequest::setReferrer},
    {WBS_HEADER_ACCEPT_ENCODING, &WbsHttpRequest::setAcceptEncoding},
    {WBS_HEADER_CONNECTION, &WbsHttpRequest::setConnection},
    {WBS_HEADER_COOKIE, &WbsHttpRequest::setCookies},
    {WBS_HEADER_X_REQUESTED_WITH, &WbsHttpRequest::setXRequestedWith},
    {WBS_HEADER_X_DO_NOT_TRACK, &WbsHttpRequest::setDoNotTrack},
    {WBS_HEADER_DNT, &WbsHttpRequest::setDoNotTrack},
};

// Headers known and of no use to the server, passed over without a message.
constexpr WbsHeader kIgnoredHeaders[] = {
    WBS_HEADER_FROM,   WBS_HEADER_IF_MODIFIED_SINCE, WBS_HEADER_VIA,
    WBS_HEADER_UA_CPU, WBS_HEADER_X_BLUECOAT_VIA,    WBS_HEADER_WSHOST,
    WBS_HEADER_WSIP,   WBS_HEADER_X_PURPOSE,         WBS_HEADER_X_FORWARDED_FOR,
};

// What the parser does with each header id other than those handled one by one.
struct HeaderActions {
  HeaderSetter setters[WBS_HEADER_COUNT] = {};
  bool ignored[WBS_HEADER_COUNT] = {};
};

constexpr HeaderActions kHeaderActions = [] {
  HeaderActions actions;
  for (const StoredHeader& stored : kStoredHeaders)
    actions.setters[stored.header] = stored.setter;
  for (WbsHeader header : kIgnoredHeaders)
    actions.ignored[header] = true;
  return actions;
}();

void parseHeader(HeadState& head, WbsHeader header, char* name, char* value) {
  WbsHttpRequest* request = head.request;
  if (header < WBS_HEADER_COUNT) {
    if (HeaderSetter setter = kHeaderActions.setters[header]) {
      (request->*setter)(value);
      return;
    }
    if (kHeaderActions.ignored[header])
      return;
  }
  switch (header) {
    case WBS_HEADER_AUTHORIZATION:
      parseCredentials(request, value);
      break;
    case WBS_HEADER_CACHE_CONTROL:
      request->setCacheControl(value);
      if (request->doCache)
        writeUnsupported(header, value);
      break;
    case WBS_HEADER_PRAGMA:
      if (strcmp(value, "no-cache") == 0) {
        request->doCache = false;
      } else {
        writeUnsupported(header, value);
      }
      break;
    case WBS_HEADER_CONTENT_LENGTH:
      parseContentLength(head, value);
      break;
    case WBS_HEADER_HOST:
      parseHost(head, value);
      break;
    case WBS_HEADER_USER_AGENT:
      parseUserAgent(head, value);
      break;
    case WBS_HEADER_EXPECT:
      if (equalsNoCase(value, "100-continue")) {
        head.expectContinue = true;
      } else {
        writeUnsupported(header, value);
      }
      break;
    case WBS_HEADER_INVALID:
    case WBS_HEADER_COUNT:
      parseUnknownHeader(head, name);
      break;
    default:
      writeUnsupported(header, value);
      break;
  }
}

// One header line; RFC 9112 forbids the forms that two parsers may read differently.
void parseHeaderLine(HeadState& head, char* line) {
  // A CR that ends no line: a peer that takes it for a line end sees other fields.
  if (strchr(line, '\r')) {
    refuse(head, 400);
    return;
  }
  if (isBlank(line[0])) {
    // An obsolete folded continuation of the previous field.
    refuse(head, 400);
    return;
  }
  const char* colon = strchr(line, ':');
  if (colon && (colon == line || isBlank(colon[-1]))) {
    refuse(head, 400);
    return;
  }
  char* value = line;
  WbsHeader header = wbsParseHeaderName(&value);
  parseHeader(head, header, line, value);
}

char* readHeadLine(WbsLineReader& reader, bool first, WbsWorkerState* stateWord) {
  if (stateWord)
    stateWord->set(kStateReading);
  char* line = reader.readLine(first);
  if (stateWord)
    stateWord->set(kStateRead);
  return line;
}

WbsParseResult readBody(HeadState& head) {
  WbsHttpRequest* request = head.request;
  u32 length = static_cast<u32>(request->contentLength);
  if (length == 0)
    return WBS_PARSE_OK;
  // A client that asked waits for this before it sends the body.
  if (head.expectContinue && head.settings.answerExpectContinue && head.reader.unreadLength() < length) {
    if (!head.reader.send(kContinueAnswer))
      return WBS_PARSE_GIVE_UP;
  }
  const char* body = head.reader.readBody(length);
  if (!body)
    return WBS_PARSE_GIVE_UP;
  request->content = request->pool.intern(body, static_cast<i32>(length));
  return WBS_PARSE_OK;
}

}  // namespace

WbsParseResult wbsParseRequest(const WbsParseSettings& settings, WbsLineReader& reader,
                               WbsHttpTransaction* tx, WbsWorkerState* stateWord) {
  HeadState head{settings, reader, tx->request()};
  char* line = readHeadLine(reader, true, stateWord);
  // Empty lines before a request line are left over from a client's previous body.
  while (line && !*line)
    line = readHeadLine(reader, false, stateWord);
  if (!line)
    return WBS_PARSE_GIVE_UP;
  parseRequestLine(head, line);
  for (;;) {
    line = readHeadLine(reader, false, stateWord);
    // A head that did not arrive whole, or that a limit refused, is never handled.
    if (!line)
      return WBS_PARSE_GIVE_UP;
    if (!*line)
      break;
    parseHeaderLine(head, line);
    if (head.abused)
      return WBS_PARSE_GIVE_UP;
  }
  if (head.refusal != 0) {
    tx->response()->status = head.refusal;
    head.request->keepAlive = 0;
    return WBS_PARSE_REFUSED;
  }
  return readBody(head);
}
