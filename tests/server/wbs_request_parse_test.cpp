#include "server/wbs_request_parse.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "libs/runtime/qo_sink_stream.h"
#include "runtime/qo_capture_sink.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_connection.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_request_cases.h"
#include "server/wbs_token_on.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

using namespace wbs_request_cases;

// What one parse of a request's bytes left behind.
struct Parsed {
  WbsParseResult result = WBS_PARSE_GIVE_UP;
  u32 status = 0;
  bool closed = false;
  u32 method = 0;
  std::string path;
  std::string host;
  i32 contentLength = 0;
  std::string content;
  std::string err;
  bool auth = false;
  std::string username;
  std::string password;
};

std::string textOf(const char* text) { return text ? text : "(null)"; }

Parsed fill(WbsParseResult result, WbsHttpTransaction& tx, WbsLineReader& reader, const std::string& err) {
  const WbsHttpRequest& request = *tx.request();
  Parsed parsed;
  parsed.result = result;
  parsed.status = tx.response()->status;
  parsed.closed = reader.isClosed();
  parsed.method = request.method;
  parsed.path = textOf(request.path);
  parsed.host = textOf(request.host);
  parsed.contentLength = request.contentLength;
  if (request.content)
    parsed.content.assign(request.content, request.contentLength);
  parsed.err = err;
  parsed.auth = request.auth;
  parsed.username = textOf(request.username);
  parsed.password = textOf(request.password);
  return parsed;
}

WbsParseSettings& bannedSettings() {
  static WbsParseSettings settings = [] {
    WbsParseSettings made;
    made.addBannedUserAgent(kBannedAgentPattern);
    made.maxContentLength = kMaxContentLength;
    return made;
  }();
  return settings;
}

// Parses the first request of bytes, as if they had all arrived and then the client
// closed.
Parsed parse(const std::string& bytes, const WbsParseSettings& settings = bannedSettings()) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsLineReader reader(nullptr);
  reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
  WbsHttpTransaction tx;
  tx.reset();
  WbsParseResult result = wbsParseRequest(settings, reader, &tx, nullptr);
  return fill(result, tx, reader, capture.text());
}

TEST(WbsRequestParse, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Parsed parsed = parse(c.bytes);
    EXPECT_EQ(parsed.result, c.result);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.closed, c.abused);
    EXPECT_EQ(parsed.err.find("Port abuse from ") != std::string::npos, c.abused) << parsed.err;
  }
}

TEST(WbsRequestParse, RequestLineFields) {
  Parsed parsed = parse("GET /a?b=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(parsed.method, WBS_METHOD_GET);
  EXPECT_EQ(parsed.path, "/a");
  EXPECT_EQ(parse("GET /a\r\n\r\n").path, "/a");

  Parsed put = parse("PUT /x HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(put.method, WBS_METHOD_INVALID);
  EXPECT_EQ(put.path, "(null)");
  EXPECT_EQ(put.host, "h");  // the headers are still read
  EXPECT_EQ(put.err, "Invalid http request type: PUT\n");
  EXPECT_EQ(parse("get / HTTP/1.1\r\n\r\n").err, "Invalid http request type: *INVALID*\n");
  EXPECT_EQ(parse("\r\nGET /after HTTP/1.1\r\n\r\n").path, "/after");
}

TEST(WbsRequestParse, LineEndsGiveTheSameText) {
  Parsed crlf = parse("GET /a HTTP/1.1\r\nHost: MyHost:8080\r\n\r\n");
  Parsed lf = parse("GET /a HTTP/1.1\nHost: MyHost:8080\n\n");
  EXPECT_EQ(crlf.host, "myhost");
  EXPECT_EQ(lf.host, crlf.host);
  EXPECT_EQ(lf.path, crlf.path);
}

TEST(WbsRequestParse, Credentials) {
  struct {
    const char* value;
    bool auth;
    const char* user;
    const char* password;
  } const rows[] = {
      {"Basic YTpi", true, "a", "b"},             // a:b
      {"Basic   YTpi", true, "a", "b"},           // blanks after the scheme
      {"YTpi", true, "a", "b"},                   // no scheme word
      {"Basic YWJj", false, "(null)", "(null)"},  // abc: no ':'
      {"Basic !!!", false, "(null)", "(null)"},   // not base64
      {"Basic OmI=", true, "", "b"},              // :b
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Parsed parsed = parse(kGet + "Authorization: " + row.value + "\r\n\r\n");
    EXPECT_EQ(parsed.result, WBS_PARSE_OK);
    EXPECT_EQ(parsed.auth, row.auth);
    EXPECT_EQ(parsed.username, row.user);
    EXPECT_EQ(parsed.password, row.password);
  }
}

TEST(WbsRequestParse, HeaderTable) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsLineReader reader(nullptr);
  std::string bytes = kGet +
                      "Accept: text/html\r\nAccept-Charset: utf-8\r\n"
                      "Content-Language: de\r\nReferer: http://r/\r\nOrigin: http://o\r\n"
                      "Content-Type: text/plain\r\nIf-Match: \"m\"\r\nIf-None-Match: \"n\"\r\n"
                      "Accept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n"
                      "Cookie: a=1\r\nCookie: b=2\r\nX-Requested-With: XMLHttpRequest\r\n"
                      "DNT: 1\r\nPragma: no-cache\r\nVia: proxy\r\nRange: bytes=0-1\r\n"
                      "X-Custom: 1\r\nUser-Agent: ua \r\n\r\n";
  reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
  WbsHttpTransaction tx;
  tx.reset();
  ASSERT_EQ(wbsParseRequest(bannedSettings(), reader, &tx, nullptr), WBS_PARSE_OK);
  const WbsHttpRequest& r = *tx.request();
  EXPECT_STREQ(r.accept, "text/html");
  EXPECT_STREQ(r.acceptCharset, "utf-8");
  EXPECT_STREQ(r.acceptLanguage, "de");
  EXPECT_STREQ(r.referrer, "http://r/");
  EXPECT_STREQ(r.origin, "http://o");
  EXPECT_STREQ(r.contentType, "text/plain");
  EXPECT_STREQ(r.ifMatch, "\"m\"");
  EXPECT_STREQ(r.ifNoneMatch, "\"n\"");
  EXPECT_EQ(r.acceptEncoding, 3u);
  EXPECT_TRUE(r.keepAlive);
  EXPECT_EQ(r.numCookies, 2u);
  EXPECT_TRUE(r.isXmlHttpRequest);
  EXPECT_TRUE(r.doNotTrack);
  EXPECT_FALSE(r.doCache);
  EXPECT_STREQ(r.userAgent, "ua ");  // trailing blanks stay
  // Range is unsupported, Via ignored, and X-Custom reported only under the token.
  EXPECT_EQ(capture.text(), "Unsupported header type: range: bytes=0-1\n");
}

TEST(WbsRequestParse, ReportsClientTextEscaped) {
  WbsTokenOn token("txn_parsed");
  Parsed parsed = parse(kGet + "X-Custom: 1\r\nCache-Control: private\r\n\r\n");
  EXPECT_EQ(parsed.err,
            "Unknown header type: \"x-custom\"\n"
            "Unsupported header type: cache-control: private\n");
  Parsed tab = parse(kGet + "Range: a\tb\r\n\r\n");
  EXPECT_EQ(tab.err, "Unsupported header type: range: a\\tb\n");
}

TEST(WbsRequestParse, PortAbuseLine) {
  Parsed parsed = parse(kGet + "User-Agent: EvilBot\r\n\r\n");
  // "2027-01-02 23:45:51: Port abuse from 0.0.0.0 - ... - port closed.\n"
  ASSERT_GT(parsed.err.size(), 20u);
  EXPECT_EQ(parsed.err[4], '-');
  EXPECT_EQ(parsed.err.substr(19),
            ": Port abuse from 0.0.0.0 - access by banned user agent - EvilBot - port closed.\n");
}

TEST(WbsRequestParse, BodyIsDataAndPipelinedRequestsFollow) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  std::string body("\x80\0\xff\x01", 4);
  std::string bytes = "POST /one HTTP/1.1\r\nContent-Length: 4\r\n\r\n" + body +
                      "GET /two HTTP/1.1\r\n\r\nGET /three HTTP/1.1\r\n\r\n";
  WbsLineReader reader(nullptr);
  reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
  WbsHttpTransaction tx;
  const char* paths[] = {"/one", "/two", "/three"};
  for (const char* path : paths) {
    tx.reset();
    ASSERT_EQ(wbsParseRequest(bannedSettings(), reader, &tx, nullptr), WBS_PARSE_OK) << path;
    EXPECT_STREQ(tx.request()->path, path);
  }
  tx.reset();
  EXPECT_EQ(wbsParseRequest(bannedSettings(), reader, &tx, nullptr), WBS_PARSE_GIVE_UP);
  EXPECT_EQ(reader.unreadLength(), 0u);
}

TEST(WbsRequestParse, ServerParsesWithItsSettings) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsWebServer server;
  server.parseSettings().maxContentLength = 3;
  std::string bytes = kGet + "Content-Length: 4\r\n\r\nabcd";
  WbsLineReader reader(nullptr);
  reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
  WbsHttpTransaction tx;
  tx.reset();
  WbsWorkerState state;
  EXPECT_EQ(server.parseRequest(reader, &tx, &state), WBS_PARSE_REFUSED);
  EXPECT_EQ(tx.response()->status, 413u);
  EXPECT_EQ(state.word(), QoSymbol("|net"));
  EXPECT_FALSE(server.parseSettings().addBannedUserAgent("(unclosed"));
}

TEST(WbsRequestParse, SmugglingCorpusNeverGivesTwoRequests) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  for (const char* text : kSmuggling) {
    SCOPED_TRACE(text);
    WbsLineReader reader(nullptr);
    reader.inject(text, static_cast<u32>(strlen(text)));
    WbsHttpTransaction tx;
    u32 handled = 0;
    for (u32 round = 0; round < 3; ++round) {
      tx.reset();
      WbsParseResult result = wbsParseRequest(bannedSettings(), reader, &tx, nullptr);
      if (result != WBS_PARSE_OK)
        break;  // the connection ends here
      ++handled;
      EXPECT_STRNE(tx.request()->path, "/admin");
    }
    EXPECT_LE(handled, 1u);
  }
}

// The server side of a socket pair as a connection, the client side a plain descriptor.
struct SocketPair {
  int client = -1;
  std::unique_ptr<WbsConnection> server;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = fds[0];
    server = std::make_unique<WbsConnection>(fds[1], 0x7F000001, 0x7F000001);
  }
  ~SocketPair() { ::close(client); }
  void send(const std::string& text) {
    ASSERT_EQ(::send(client, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
  std::string receive() {
    char buffer[256];
    ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
  }
};

TEST(WbsRequestParse, ExpectContinueIsAnsweredBeforeTheBody) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  SocketPair pair;
  WbsLineReader reader(pair.server.get());
  WbsHttpTransaction tx;
  tx.reset();
  WbsParseResult result = WBS_PARSE_GIVE_UP;
  std::thread parser([&] { result = wbsParseRequest(bannedSettings(), reader, &tx, nullptr); });
  pair.send("POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  EXPECT_EQ(pair.receive(), "HTTP/1.1 100 Continue\r\n\r\n");
  pair.send("hello");
  parser.join();
  EXPECT_EQ(result, WBS_PARSE_OK);
  EXPECT_STREQ(tx.request()->content, "hello");
}

TEST(WbsRequestParse, PortAbuseClosesTheConnectionSilently) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  SocketPair pair;
  WbsLineReader reader(pair.server.get());
  WbsHttpTransaction tx;
  tx.reset();
  pair.send("GET / HTTP/1.1\r\nX: \x01\r\n\r\n");
  EXPECT_EQ(wbsParseRequest(bannedSettings(), reader, &tx, nullptr), WBS_PARSE_GIVE_UP);
  EXPECT_FALSE(pair.server->isValid());
  EXPECT_EQ(pair.receive(), "");  // end of stream, no bytes
  EXPECT_NE(capture.text().find("Port abuse from 127.0.0.1 - non text characters in header"),
            std::string::npos);
}

TEST(WbsRequestParse, HeadArrivingInPiecesIsOneRequest) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  SocketPair pair;
  WbsLineReader reader(pair.server.get());
  WbsHttpTransaction tx;
  tx.reset();
  WbsParseResult result = WBS_PARSE_GIVE_UP;
  std::thread parser([&] { result = wbsParseRequest(bannedSettings(), reader, &tx, nullptr); });
  pair.send("GET /pie");
  usleep(20000);
  pair.send("ces HTTP/1.1\r\nHo");
  usleep(20000);
  pair.send("st: h\r\n\r\n");
  parser.join();
  EXPECT_EQ(result, WBS_PARSE_OK);
  EXPECT_STREQ(tx.request()->path, "/pieces");
  EXPECT_STREQ(tx.request()->host, "h");
}

}  // namespace
