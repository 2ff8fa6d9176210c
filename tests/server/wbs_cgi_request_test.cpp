#include "server/handlers/wbs_cgi_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_http_request.h"
#include "server/wbs_written_text.h"

namespace {

std::vector<std::string> entries(const CgiRequest& cgi) {
  std::vector<std::string> out;
  for (const char* const* entry = cgi.environment(); *entry != nullptr; ++entry) {
    out.push_back(*entry);
  }
  return out;
}

void fillGet(WbsHttpRequest& request) {
  request.server = request.pool.intern("Corvane/1.0");
  request.method = WBS_METHOD_GET;
  request.setHost("example.org");
  request.port = 8080;
  request.path = request.pool.intern("/cgi-bin/a b.pl/x");
  request.remoteAddr = 0x7F000002;
  request.localAddr = 0x7F000001;
  request.setQuery("q=a%26b&n=%2541");
  request.setCookies("sid=secret; theme=dark");
  request.setUserAgent("curl/8");
  request.setConnection("keep-alive");
  request.setAcceptEncoding("gzip");
}

// The whole table in its order, with the entries that only some requests have.
TEST(CgiRequest, GetWithQueryAndCookiesGivesTheTableInOrder) {
  WbsHttpRequest request;
  fillGet(request);
  CgiRequest cgi(request, "a b.pl", "/x", "/srv", "/srv/cgi-bin", "/srv/htdocs");
  std::vector<std::string> expected = {
      "GATEWAY_INTERFACE=CGI/1.1",
      "SERVER_PROTOCOL=HTTP/1.1",
      "DOCUMENT_ROOT=/srv",
      "SCRIPT_FILENAME=/srv/cgi-bin/a b.pl",
      "SCRIPT_NAME=/a b.pl",
      "REDIRECT_STATUS=200",
      "PATH_TRANSLATED=/srv/htdocs/x",
      "PATH_INFO=/x",
      "SERVER_ADDR=127.0.0.1",
      "SERVER_NAME=example.org",
      "HTTP_HOST=example.org",
      "SERVER_SOFTWARE=Corvane/1.0",
      "REQUEST_METHOD=GET",
      // As the client sent it: a script that decodes it sees "a&b" as one value.
      "QUERY_STRING=q=a%26b&n=%2541",
      "HTTP_COOKIE=sid=secret; theme=dark;",
      "SCRIPT_URI=http://example.org:8080/cgi-bin/a%20b.pl/x",
      "REMOTE_ADDR=127.0.0.2",
      "SERVER_PORT=8080",
      "REQUEST_URI=/cgi-bin/a%20b.pl/x?q=a%26b&n=%2541",
      "SCRIPT_URL=/cgi-bin/a b.pl/x",
      "HTTP_USER_AGENT=curl/8",
      "HTTP_CONNECTION=keep-alive",
      "HTTP_ACCEPT_ENCODING=gzip",
  };
  EXPECT_EQ(entries(cgi), expected);
}

TEST(CgiRequest, PostCarriesContentTypeAndLengthAndBody) {
  WbsHttpRequest request;
  request.server = request.pool.intern("Corvane/1.0");
  request.method = WBS_METHOD_POST;
  request.port = 80;
  request.path = request.pool.intern("/cgi-bin/t.sh");
  request.setContentType("text/plain");
  request.contentLength = 5;
  request.content = request.pool.intern("hello");
  CgiRequest cgi(request, "t.sh", nullptr, "/srv", "/srv/cgi-bin", "/srv/htdocs");
  EXPECT_STREQ(cgi.find("CONTENT_TYPE"), "CONTENT_TYPE=text/plain");
  EXPECT_STREQ(cgi.find("CONTENT_LENGTH"), "CONTENT_LENGTH=5");
  EXPECT_STREQ(cgi.find("SCRIPT_URI"), "SCRIPT_URI=http://0.0.0.0/cgi-bin/t.sh");
  EXPECT_STREQ(cgi.find("HTTP_CONNECTION"), "HTTP_CONNECTION=close");
  EXPECT_EQ(cgi.find("PATH_INFO"), nullptr);
  EXPECT_EQ(cgi.find("QUERY_STRING"), nullptr);
  EXPECT_EQ(cgi.find("HTTP_COOKIE"), nullptr);
  EXPECT_EQ(cgi.bodyLength, 5);
  EXPECT_STREQ(cgi.body, "hello");

  request.method = WBS_METHOD_GET;
  CgiRequest get(request, "t.sh", nullptr, "/srv", "/srv/cgi-bin", "/srv/htdocs");
  EXPECT_EQ(get.find("CONTENT_TYPE"), nullptr);
  EXPECT_EQ(get.find("CONTENT_LENGTH"), nullptr);
}

TEST(CgiRequest, DumpMasksCookieValuesAndGivesTheBodyByLength) {
  WbsHttpRequest request;
  fillGet(request);
  request.contentLength = 3;
  request.content = request.pool.intern("abc");
  CgiRequest cgi(request, "a b.pl", "/x", "/srv", "/srv/cgi-bin", "/srv/htdocs");
  std::string dump = writtenText([&](QoCbuf& out) { out << cgi; });
  EXPECT_EQ(dump.rfind("CgiRequest:\n  GATEWAY_INTERFACE=CGI/1.1\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("\n  HTTP_COOKIE=sid=***; theme=***;\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("secret"), std::string::npos);
  EXPECT_NE(dump.find("\nbody size: 3\n"), std::string::npos) << dump;
}

TEST(CgiRequest, QueryPastItsBoundIsLeftOut) {
  WbsHttpRequest request;
  fillGet(request);
  std::string query(CgiRequest::kQueryStringSize, 'q');
  request.setQuery(query.c_str());
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  CgiRequest cgi(request, "a b.pl", nullptr, "/srv", "/srv/cgi-bin", "/srv/htdocs");
  EXPECT_EQ(cgi.find("QUERY_STRING"), nullptr);
  EXPECT_STREQ(cgi.find("REQUEST_URI"), "REQUEST_URI=/cgi-bin/a%20b.pl/x");
  EXPECT_EQ(errors.text(), "CgiRequest: QUERY_STRING left out: 2049 bytes are more than 2047\n");
}

}  // namespace
