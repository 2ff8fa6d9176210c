#include "server/wbs_response_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_connection.h"
#include "server/wbs_transaction.h"
#include "support/raw_http_client.h"

namespace {

const WbsResponsePolicy kPlainHost{nullptr, true, true, false};
const WbsResponsePolicy kCompressingHost{nullptr, true, true, true};

struct Answer {
  std::string header;
  bool keepOpen;
};

// The header block with its Date value replaced by "D", after checking its form.
Answer headerOf(const WbsHttpTransaction& transaction, const WbsResponsePolicy& policy) {
  QoCbuf out;
  bool keepOpen = wbsWriteHeaderBlock(out, transaction, policy);
  std::string text(out.buffer(), out.cursor());
  std::string masked = maskDate(text);
  EXPECT_NE(masked, text) << "no HTTP date in " << text;
  return {masked, keepOpen};
}

void answer(WbsHttpTransaction& transaction, u32 method, u32 status, const std::string& body) {
  transaction.request()->method = method;
  transaction.response()->status = status;
  if (!body.empty()) {
    transaction.response()->content.assign(body.data(), static_cast<i32>(body.size()));
  }
}

// The whole road after the handlers, as the connection loop takes it.
Answer finish(WbsHttpTransaction& transaction, const WbsResponsePolicy& policy) {
  wbsApplyCaching(transaction, policy);
  wbsPrepareBody(transaction, policy);
  return headerOf(transaction, policy);
}

constexpr char kStart200[] = "HTTP/1.1 200 OK\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117";

TEST(WbsResponseWriter, EntityTagsAndIfNoneMatch) {
  WbsHttpTransaction transaction;
  answer(transaction, WBS_METHOD_GET, 200, "abc");
  Answer plain = finish(transaction, kPlainHost);
  EXPECT_EQ(plain.header, std::string(kStart200) +
                              "\r\nETag: \"352441c2\"\r\nConnection: close"
                              "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 3\r\n\r\n");
  EXPECT_FALSE(plain.keepOpen);

  transaction.reset();
  answer(transaction, WBS_METHOD_GET, 200, "abc");
  transaction.request()->setIfNoneMatch("\"352441c2\"");
  transaction.response()->lastModified.assign("Tue, 04 Sep 2012 10:11:12 GMT");
  WbsResponsePolicy cached{"max-age=60", true, true, false};
  EXPECT_EQ(finish(transaction, cached).header,
            "HTTP/1.1 304 Not Modified\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117"
            "\r\nETag: \"352441c2\"\r\nCache-Control: max-age=60"
            "\r\nLast-Modified: Tue, 04 Sep 2012 10:11:12 GMT\r\n\r\n");
  EXPECT_FALSE(transaction.response()->content.isSet());

  transaction.reset();
  answer(transaction, WBS_METHOD_POST, 200, "abc");
  transaction.response()->etag.assign("352441c2");
  transaction.request()->setIfNoneMatch("\"352441c2\"");
  EXPECT_EQ(finish(transaction, kPlainHost).header,
            "HTTP/1.1 412 Precondition Failed\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117"
            "\r\nETag: \"352441c2\"\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");

  transaction.reset();
  answer(transaction, WBS_METHOD_GET, 200, "abc");
  transaction.request()->setIfNoneMatch("\"352441c2\"");
  transaction.request()->setCacheControl("no-cache");
  EXPECT_EQ(transaction.response()->status, 200u);
  finish(transaction, kPlainHost);
  EXPECT_EQ(transaction.response()->status, 200u);

  // An empty 200 gets neither a tag nor the server's Cache-Control.
  transaction.reset();
  answer(transaction, WBS_METHOD_GET, 200, "");
  EXPECT_EQ(finish(transaction, cached).header,
            std::string(kStart200) + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST(WbsResponseWriter, IfNoneMatchForms) {
  struct Case {
    const char* header;
    bool matches;
  };
  const Case cases[] = {
      {"\"352441c2\"", true},         {"352441c2", true},
      {"'352441c2'", true},           {"W/\"352441c2\"", false},
      {"\"352441c2\", \"aa\"", true}, {"\"aa\", \"352441c2\"", false},
      {"\"352441c\"", false},         {nullptr, false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.header == nullptr ? "none" : testCase.header);
    WbsHttpRequest request;
    request.setIfNoneMatch(testCase.header);
    EXPECT_EQ(request.ifNoneMatchEquals("352441c2"), testCase.matches);
    EXPECT_FALSE(request.ifNoneMatchEquals(nullptr));
  }
  WbsHttpRequest longOne;
  std::string value = "\"352441c2\"" + std::string(WbsHttpRequest::kMaxIfNoneMatch, ' ');
  longOne.setIfNoneMatch(value.c_str());
  EXPECT_FALSE(longOne.ifNoneMatchEquals("352441c2"));
}

TEST(WbsResponseWriter, HeaderLines) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  WbsHttpTransaction transaction;
  answer(transaction, WBS_METHOD_POST, 200, "x");
  WbsHttpResponse* response = transaction.response();
  response->location.assign("");
  response->cookies[0] = WbsCookie{"a", "1", nullptr, "/", 0, 0};
  response->cookies[1] = WbsCookie{"b", "2\r\nX-Evil: 1", nullptr, nullptr, 0, 0};
  response->cookies[2] = WbsCookie{"c", "3", nullptr, nullptr, 0, WBS_COOKIE_HTTP_ONLY};
  response->numCookies = 3;
  response->customHeaders.assign(
      "X-A: 1\n\nX-B: 2\r\nX-Evil: a\rb\nContent-Length: 9\nConnection: keep-alive\nno colon\n"
      "X-C:3");
  response->setContentType("image/png");
  EXPECT_EQ(headerOf(transaction, kPlainHost).header,
            std::string(kStart200) +
                "\r\nLocation: \r\nConnection: close\r\nSet-Cookie: a=1; Path=/;"
                "\r\nSet-Cookie: c=3; HttpOnly;\r\nX-A: 1\r\nX-B: 2\r\nX-C:3"
                "\r\nContent-Type: image/png\r\nContent-Length: 1\r\n\r\n");
  EXPECT_EQ(capture.text(),
            "Dropped a header line holding a control byte: Set-Cookie\n"
            "Dropped a header line holding a control byte: custom header\n"
            "Dropped a header line holding a control byte: custom header\n");

  response->location.assign("/a\r\nSet-Cookie: x=1");
  response->numCookies = 0;
  response->customHeaders.unset();
  response->setContentType(nullptr);
  EXPECT_EQ(headerOf(transaction, kPlainHost).header,
            std::string(kStart200) +
                "\r\nConnection: close\r\nContent-Type: text/html; charset=UTF-8"
                "\r\nContent-Length: 1\r\n\r\n");
}

TEST(WbsResponseWriter, ContentTypeAndStatusRules) {
  struct Case {
    const char* mimeType;
    const char* written;
  };
  const Case types[] = {
      {"text/plain", "text/plain; charset=UTF-8"},
      {"image/png", "image/png"},
      {"", "text/html; charset=UTF-8"},
      {"text/html; charset=ISO-8859-1", "text/html; charset=ISO-8859-1"},
  };
  for (const Case& type : types) {
    WbsHttpTransaction transaction;
    answer(transaction, WBS_METHOD_POST, 200, "x");
    transaction.response()->setContentType(type.mimeType);
    EXPECT_NE(headerOf(transaction, kPlainHost)
                  .header.find(std::string("\r\nContent-Type: ") + type.written + "\r\n"),
              std::string::npos)
        << type.mimeType;
  }
  // No body, no Content-Length for 1xx and 204; an unknown code goes out as 500.
  struct StatusCase {
    u32 status;
    const char* header;
  };
  const StatusCase statuses[] = {
      {204,
       "HTTP/1.1 204 No Content\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117"
       "\r\nConnection: close\r\n\r\n"},
      {101,
       "HTTP/1.1 101 Switching Protocols\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117"
       "\r\nConnection: close\r\n\r\n"},
      {299,
       "HTTP/1.1 500 Internal Server Error\r\nDate: D\r\nServer: Corvane (Linux) v0.21.2117"
       "\r\nConnection: close\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: 1\r\n\r\n"},
  };
  for (const StatusCase& status : statuses) {
    WbsHttpTransaction transaction;
    answer(transaction, WBS_METHOD_POST, status.status, "x");
    EXPECT_EQ(headerOf(transaction, kPlainHost).header, status.header);
  }
}

TEST(WbsResponseWriter, ConnectionRule) {
  struct Case {
    const char* name;
    bool clientAsks;
    WbsResponsePolicy policy;
    u32 status;
    bool keepOpen;
  };
  const Case cases[] = {
      {"asked and allowed", true, {nullptr, true, true, false}, 200, true},
      {"host forbids", true, {nullptr, true, false, false}, 200, false},
      {"not asked", false, {nullptr, true, true, false}, 200, false},
      {"no host", true, {nullptr, false, true, false}, 500, false},
      {"304 asked", true, {nullptr, true, true, false}, 304, true},
      {"304 not asked", false, {nullptr, true, true, false}, 304, false},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    WbsHttpTransaction transaction;
    answer(transaction, WBS_METHOD_GET, testCase.status, "");
    transaction.request()->setConnection(testCase.clientAsks ? "keep-alive" : "close");
    Answer written = headerOf(transaction, testCase.policy);
    EXPECT_EQ(written.keepOpen, testCase.keepOpen);
    if (testCase.status != 304) {
      EXPECT_NE(written.header.find(testCase.keepOpen ? "\r\nConnection: keep-alive\r\n"
                                                      : "\r\nConnection: close\r\n"),
                std::string::npos);
    }
  }
}

std::string inflateGzip(const std::string& member) {
  z_stream stream{};
  inflateInit2(&stream, 16 + MAX_WBITS);
  std::string out(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
  stream.avail_in = static_cast<uInt>(member.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "inflate failed";
}

std::string runFilter(const std::string& command, const std::string& input) {
  char path[] = "/tmp/wbs_gzip_XXXXXX";
  int handle = mkstemp(path);
  EXPECT_EQ(write(handle, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(handle);
  std::string output;
  if (FILE* pipe = popen((command + " < " + path).c_str(), "r")) {
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) {
      output.append(chunk, got);
    }
    pclose(pipe);
  }
  unlink(path);
  return output;
}

std::string bodyOfLength(size_t length) {
  std::string body;
  for (size_t at = 0; body.size() < length; ++at) {
    body += "line " + std::to_string(at) + " of a page that compresses well\n";
  }
  body.resize(length);
  return body;
}

TEST(WbsResponseWriter, GzipAtTheThreshold) {
  for (size_t length : {size_t{499}, size_t{500}, size_t{40000}}) {
    SCOPED_TRACE(length);
    std::string body = bodyOfLength(length);
    WbsHttpTransaction transaction;
    answer(transaction, WBS_METHOD_GET, 200, body);
    transaction.request()->setAcceptEncoding("gzip, deflate");
    transaction.request()->setConnection("keep-alive");
    Answer written = finish(transaction, kCompressingHost);
    const WbsHttpResponse& response = *transaction.response();
    if (length < 500) {
      EXPECT_EQ(response.encoding, 0u);
      EXPECT_EQ(written.header.find("Content-Encoding"), std::string::npos);
      EXPECT_EQ(written.header.find("Vary"), std::string::npos);
      continue;
    }
    ASSERT_EQ(response.encoding, static_cast<u32>(WBS_ENCODING_GZIP));
    std::string member(response.encodedBody.buffer(), response.encodedBody.cursor());
    EXPECT_EQ(member.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\0", 10));
    u32 crc =
        static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(length)));
    std::string trailer;
    for (u32 value : {crc, static_cast<u32>(length)}) {
      for (int byte = 0; byte < 4; ++byte) {
        trailer += static_cast<char>(value >> (8 * byte));
      }
    }
    EXPECT_EQ(member.substr(member.size() - 8), trailer);
    EXPECT_EQ(inflateGzip(member), body);
    EXPECT_EQ(runFilter("gzip -dc", member), body);
    EXPECT_EQ(
        runFilter(
            "python3 -c 'import gzip,sys; sys.stdout.buffer.write(gzip.decompress(sys.stdin.buffer.read()))'",
            member),
        body);
    char tag[16];
    std::snprintf(tag, sizeof tag, "%x-gz", crc);
    EXPECT_NE(written.header.find("\r\nETag: \"" + std::string(tag) + "\"\r\nConnection: keep-alive"),
              std::string::npos)
        << written.header;
    EXPECT_NE(written.header.find("\r\nVary: Accept-Encoding\r\nContent-Encoding:gzip\r\nContent-Length: " +
                                  std::to_string(member.size()) + "\r\n\r\n"),
              std::string::npos)
        << written.header;
  }
}

// The plain and the gzip variant have tags of their own, and each matches only itself.
TEST(WbsResponseWriter, VariantsHaveTheirOwnTags) {
  std::string body = bodyOfLength(600);
  u32 crc = static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), 600));
  char plainTag[16];
  std::snprintf(plainTag, sizeof plainTag, "\"%x\"", crc);
  struct Case {
    const char* acceptEncoding;
    std::string ifNoneMatch;
    u32 status;
  };
  const Case cases[] = {
      {nullptr, plainTag, 304},
      {"gzip", plainTag, 200},
      {"gzip", std::string(plainTag, std::strlen(plainTag) - 1) + "-gz\"", 304},
      {nullptr, std::string(plainTag, std::strlen(plainTag) - 1) + "-gz\"", 200},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.ifNoneMatch);
    WbsHttpTransaction transaction;
    answer(transaction, WBS_METHOD_GET, 200, body);
    transaction.request()->setAcceptEncoding(testCase.acceptEncoding);
    transaction.request()->setIfNoneMatch(testCase.ifNoneMatch.c_str());
    Answer written = finish(transaction, kCompressingHost);
    EXPECT_EQ(transaction.response()->status, testCase.status);
    if (testCase.acceptEncoding == nullptr && testCase.status == 200) {
      EXPECT_EQ(transaction.response()->encoding, 0u);
      EXPECT_NE(written.header.find("\r\nVary: Accept-Encoding\r\nContent-Length: 600\r\n"),
                std::string::npos);
    }
  }
}

TEST(WbsResponseWriter, SendsHeaderAndBody) {
  struct Case {
    u32 method;
    u32 status;
    bool bodySent;
  };
  const Case cases[] = {
      {WBS_METHOD_GET, 200, true},
      {WBS_METHOD_HEAD, 200, false},
      {WBS_METHOD_POST, 204, false},
  };
  for (const Case& testCase : cases) {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    WbsConnection connection(ends[0], 0, 0);
    WbsHttpTransaction transaction;
    answer(transaction, testCase.method, testCase.status, "hello");
    QoCbuf header;
    wbsWriteHeaderBlock(header, transaction, kPlainHost);
    EXPECT_TRUE(wbsSendResponse(connection, transaction, header));
    connection.close();
    std::string received;
    char chunk[4096];
    ssize_t got;
    while ((got = read(ends[1], chunk, sizeof chunk)) > 0) {
      received.append(chunk, static_cast<size_t>(got));
    }
    close(ends[1]);
    std::string expected = std::string(header.buffer(), header.cursor()) + (testCase.bodySent ? "hello" : "");
    EXPECT_EQ(received, expected);
  }
}

}  // namespace
