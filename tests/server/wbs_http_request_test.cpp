#include "server/wbs_http_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_written_text.h"

namespace {

using Writer = bool (WbsHttpRequest::*)(char*, u32*) const;

// The text a writer gives with room enough.
std::string written(const WbsHttpRequest& request, Writer writer) {
  char buffer[512];
  u32 length = sizeof buffer;
  EXPECT_TRUE((request.*writer)(buffer, &length));
  return std::string(buffer, length);
}

TEST(WbsHttpRequest, AcceptEncodingBits) {
  struct Case {
    const char* value;
    u32 bits;
  };
  const Case cases[] = {
      {"gzip, deflate", 3},
      {"deflate, gzip", 3},
      {"gzip;q=1.0", 0},
      {"x-gzip", 1},
      {"x-compress", 8},
      {"br", 0},
      {"compress", 0},
      {"sdch", 0},
      {",, gzip ,deflate", 3},
      {"gzipx, deflate", 2},
      {"identity, x-gzip, x-compress", 9},
      {"", 0},
      {nullptr, 0},
  };
  WbsHttpRequest request;
  for (const Case& c : cases) {
    request.acceptEncoding = 0xFF;
    request.setAcceptEncoding(c.value);
    EXPECT_EQ(request.acceptEncoding, c.bits) << (c.value ? c.value : "null");
  }
}

// Only the exact texts count: a list that holds the word is not the word.
TEST(WbsHttpRequest, FlagSettersMatchExactly) {
  struct Case {
    void (WbsHttpRequest::*setter)(const char*);
    u8 WbsHttpRequest::*flag;
    const char* value;
    bool expected;
  };
  const Case cases[] = {
      {&WbsHttpRequest::setConnection, &WbsHttpRequest::keepAlive, "keep-alive", true},
      {&WbsHttpRequest::setConnection, &WbsHttpRequest::keepAlive, "Keep-Alive", true},
      {&WbsHttpRequest::setConnection, &WbsHttpRequest::keepAlive, "KEEP-ALIVE", false},
      {&WbsHttpRequest::setConnection, &WbsHttpRequest::keepAlive, "keep-alive, Upgrade", false},
      {&WbsHttpRequest::setConnection, &WbsHttpRequest::keepAlive, nullptr, false},
      {&WbsHttpRequest::setXRequestedWith, &WbsHttpRequest::isXmlHttpRequest, "XMLHttpRequest", true},
      {&WbsHttpRequest::setXRequestedWith, &WbsHttpRequest::isXmlHttpRequest, "xmlhttprequest", false},
      {&WbsHttpRequest::setDoNotTrack, &WbsHttpRequest::doNotTrack, "1", true},
      {&WbsHttpRequest::setDoNotTrack, &WbsHttpRequest::doNotTrack, "yes", true},
      {&WbsHttpRequest::setDoNotTrack, &WbsHttpRequest::doNotTrack, "0", false},
      {&WbsHttpRequest::setCacheControl, &WbsHttpRequest::doCache, "no-cache", false},
      {&WbsHttpRequest::setCacheControl, &WbsHttpRequest::doCache, "max-age=0", false},
      {&WbsHttpRequest::setCacheControl, &WbsHttpRequest::doCache, "max-stale=0", false},
      {&WbsHttpRequest::setCacheControl, &WbsHttpRequest::doCache, "no-cache, no-store", true},
      {&WbsHttpRequest::setCacheControl, &WbsHttpRequest::doCache, "max-age=00", true},
  };
  for (const Case& c : cases) {
    WbsHttpRequest request;
    (request.*c.setter)(c.value);
    EXPECT_EQ(request.*c.flag != 0, c.expected) << (c.value ? c.value : "null");
  }
}

TEST(WbsHttpRequest, SimpleSettersInternIntoThePool) {
  using Setter = void (WbsHttpRequest::*)(const char*);
  struct Case {
    Setter setter;
    const char* WbsHttpRequest::*field;
  };
  const Case cases[] = {
      {&WbsHttpRequest::setHost, &WbsHttpRequest::host},
      {&WbsHttpRequest::setAccept, &WbsHttpRequest::accept},
      {&WbsHttpRequest::setAcceptCharset, &WbsHttpRequest::acceptCharset},
      {&WbsHttpRequest::setAcceptLanguage, &WbsHttpRequest::acceptLanguage},
      {&WbsHttpRequest::setReferrer, &WbsHttpRequest::referrer},
      {&WbsHttpRequest::setOrigin, &WbsHttpRequest::origin},
      {&WbsHttpRequest::setUserAgent, &WbsHttpRequest::userAgent},
      {&WbsHttpRequest::setContentType, &WbsHttpRequest::contentType},
      {&WbsHttpRequest::setIfNoneMatch, &WbsHttpRequest::ifNoneMatch},
      {&WbsHttpRequest::setIfMatch, &WbsHttpRequest::ifMatch},
      {&WbsHttpRequest::setQuery, &WbsHttpRequest::query},
  };
  for (const Case& c : cases) {
    WbsHttpRequest request;
    std::string value = "value of the header";
    (request.*c.setter)(value.c_str());
    value[0] = 'X';  // the request keeps its own copy
    ASSERT_NE(request.*c.field, nullptr);
    EXPECT_STREQ(request.*c.field, "value of the header");
    EXPECT_EQ(request.pool.count(), 1u);
    (request.*c.setter)(nullptr);
    EXPECT_EQ(request.*c.field, nullptr);
  }
}

TEST(WbsHttpRequest, Credentials) {
  WbsHttpRequest request;
  request.setCredentials("ada", nullptr);
  EXPECT_TRUE(request.auth);
  EXPECT_STREQ(request.username, "ada");
  EXPECT_EQ(request.password, nullptr);
}

struct CookieCase {
  const char* header;
  std::vector<std::pair<std::string, std::string>> cookies;
};

TEST(WbsHttpRequest, CookieHeader) {
  const CookieCase cases[] = {
      {"a=1; b=; c", {{"a", "1"}}},
      {" a=1", {{" a", "1"}}},
      {"a=1;;  ; b=x=y", {{"a", "1"}, {"b", "x=y"}}},
      {"a=1 ;b=2", {{"a", "1 "}, {"b", "2"}}},
      {"=v", {{"", "v"}}},
      {"", {}},
      {";;;", {}},
  };
  for (const CookieCase& c : cases) {
    WbsHttpRequest request;
    std::string header = c.header;
    request.setCookies(header.c_str());
    EXPECT_EQ(header, c.header) << "the header text is left as it was";
    ASSERT_EQ(request.numCookies, c.cookies.size()) << c.header;
    for (u32 i = 0; i < request.numCookies; ++i) {
      EXPECT_EQ(request.cookieNames[i], c.cookies[i].first) << c.header;
      EXPECT_EQ(request.cookieValues[i], c.cookies[i].second) << c.header;
    }
  }
}

TEST(WbsHttpRequest, CookiesAndArgumentsBeyondTheLimitsAreDropped) {
  WbsHttpRequest request;
  std::string header;
  for (int i = 0; i < 21; ++i) {
    header += "c" + std::to_string(i) + "=" + std::to_string(i) + "; ";
  }
  request.setCookies(header.c_str());
  EXPECT_EQ(request.numCookies, 20u);
  EXPECT_STREQ(request.cookieNames[19], "c19");
  EXPECT_FALSE(request.addCookie("late=1"));

  request.reset();
  EXPECT_TRUE(request.addCookie("sid=abc"));
  EXPECT_FALSE(request.addCookie("empty="));
  EXPECT_FALSE(request.addCookie("no-equals"));
  EXPECT_FALSE(request.addCookie(nullptr));
  EXPECT_EQ(request.numCookies, 1u);

  std::vector<std::string> texts;
  for (int i = 0; i < 51; ++i) {
    texts.push_back("a" + std::to_string(i));
  }
  std::vector<const char*> names;
  std::vector<const char*> values;
  for (const std::string& text : texts) {
    names.push_back(text.c_str());
    values.push_back(names.size() % 2 == 0 ? nullptr : text.c_str());
  }
  request.setArgs(51, names.data(), values.data());
  EXPECT_EQ(request.numArgs, 50u);
  EXPECT_STREQ(request.argNames[49], "a49");
  EXPECT_STREQ(request.argValue("a0"), "a0");
  EXPECT_EQ(request.argValue("a1"), nullptr) << "an argument without a value";
  EXPECT_EQ(request.argValue("a50"), nullptr) << "the 51st was dropped";
  EXPECT_EQ(request.argValue("A0"), nullptr);
}

TEST(WbsHttpRequest, EffectiveValuesPreferTheRewrittenOnes) {
  WbsHttpRequest request;
  request.setHost("example.org");
  request.port = 8080;
  request.path = request.pool.intern("/a");
  EXPECT_STREQ(request.effectiveHost(), "example.org");
  EXPECT_EQ(request.effectivePort(), 8080u);
  EXPECT_STREQ(request.effectivePath(), "/a");
  request.rewriteHost.assign("other.org");
  request.rewritePort = 81;
  request.rewritePath.assign("");
  EXPECT_STREQ(request.effectiveHost(), "other.org");
  EXPECT_EQ(request.effectivePort(), 81u);
  EXPECT_STREQ(request.effectivePath(), "") << "an empty rewritten path is set";
}

TEST(WbsHttpRequest, UriText) {
  WbsHttpRequest request;
  request.localAddr = 0x7F000001;
  request.port = 80;
  EXPECT_EQ(written(request, &WbsHttpRequest::uriText), "http://127.0.0.1");
  request.port = 8080;
  request.path = request.pool.intern("/index.html");
  EXPECT_EQ(written(request, &WbsHttpRequest::uriText), "http://127.0.0.1:8080/index.html");
  request.setHost("example.org");
  request.rewritePath.assign("/rewritten");
  request.rewritePort = 80;
  EXPECT_EQ(written(request, &WbsHttpRequest::uriText), "http://example.org/rewritten");
}

TEST(WbsHttpRequest, QueryStringKeepsTheClientsTextOrEncodesTheArguments) {
  WbsHttpRequest request;
  EXPECT_EQ(written(request, &WbsHttpRequest::queryString), "");
  const char* names[] = {"a", "b", "x y", "c&d"};
  const char* values[] = {"1", nullptr, "p=q", "\r\n%"};
  request.setArgs(2, names, values);
  EXPECT_EQ(written(request, &WbsHttpRequest::queryString), "?a=1&b");
  request.setArgs(4, names, values);
  EXPECT_EQ(written(request, &WbsHttpRequest::queryString), "?a=1&b&x%20y=p%3Dq&c%26d=%0D%0A%25");
  request.setQuery("x+y=p%3Dq&z");
  EXPECT_EQ(written(request, &WbsHttpRequest::queryString), "?x+y=p%3Dq&z");
}

TEST(WbsHttpRequest, CookieStringAndAcceptEncodingText) {
  WbsHttpRequest request;
  EXPECT_EQ(written(request, &WbsHttpRequest::cookieString), "");
  EXPECT_EQ(written(request, &WbsHttpRequest::acceptEncodingText), "");
  request.setCookies("a=1; b=2");
  EXPECT_EQ(written(request, &WbsHttpRequest::cookieString), "a=1; b=2;");
  request.acceptEncoding = 15;
  char buffer[WbsHttpRequest::kAcceptEncodingTextSize];
  u32 length = sizeof buffer;
  ASSERT_TRUE(request.acceptEncodingText(buffer, &length));
  EXPECT_EQ(std::string(buffer, length), "gzip, deflate, sdch, compress");
  request.acceptEncoding = 8;
  EXPECT_EQ(written(request, &WbsHttpRequest::acceptEncodingText), "compress");
}

// Each writer: room for the text but not its NUL gives false and the size needed,
// and never writes past the capacity.
TEST(WbsHttpRequest, WritersRefuseASmallBufferWithTheSizeNeeded) {
  WbsHttpRequest request;
  request.setHost("example.org");
  request.port = 80;
  request.setCookies("a=1");
  request.setQuery("q=1");
  request.acceptEncoding = 3;
  for (Writer writer : {&WbsHttpRequest::uriText, &WbsHttpRequest::queryString, &WbsHttpRequest::cookieString,
                        &WbsHttpRequest::acceptEncodingText}) {
    std::string text = written(request, writer);
    std::vector<char> buffer(text.size() + 4, '#');
    u32 length = static_cast<u32>(text.size());
    EXPECT_FALSE((request.*writer)(buffer.data(), &length)) << text;
    EXPECT_EQ(length, text.size() + 1) << text;
    EXPECT_EQ(buffer[text.size()], '#') << "nothing beyond the capacity: " << text;
    length = static_cast<u32>(text.size() + 1);
    EXPECT_TRUE((request.*writer)(buffer.data(), &length)) << text;
    EXPECT_EQ(length, text.size());
    u32 none = 0;
    EXPECT_FALSE((request.*writer)(nullptr, &none));
    EXPECT_EQ(none, text.size() + 1);
  }
}

TEST(WbsHttpRequest, DumpMasksSecretsAndEscapesControlBytes) {
  WbsHttpRequest request;
  request.method = WBS_METHOD_POST;
  request.setHost("example.org");
  request.port = 8080;
  request.path = request.pool.intern("/log\nin");
  request.remoteAddr = 0x0A000001;
  request.acceptEncoding = 3;
  request.keepAlive = true;
  request.doCache = false;
  request.setCredentials("ada", "s3cret");
  request.content = request.pool.intern("password=s3cret");
  request.contentLength = 15;
  const char* names[] = {"page"};
  const char* values[] = {"2"};
  request.setArgs(1, names, values);
  request.setCookies("sid=token123");
  std::string dump = writtenText([&](QoCbuf& out) { out << request; });
  EXPECT_EQ(dump,
            "WbsHttpRequest\n"
            "   Method: POST\n"
            "   Host: example.org\n"
            "   Port: 8080\n"
            "   Path: /log\\nin\n"
            "   RemoteAddr: 10.0.0.1\n"
            "   AcceptEncoding: gzip, deflate, 3\n"
            "   Connection: keep-alive\n"
            "   Do Cache: false\n"
            "   Content Length: 15\n"
            "   Content: (15 bytes)\n"
            "   Username:  ada\n"
            "   Password:  ********\n"
            "   URL Args: \n"
            "      page = 2\n"
            "   Cookies: \n"
            "      sid = ********\n");
  EXPECT_EQ(dump.find("s3cret"), std::string::npos);
  EXPECT_EQ(dump.find("token123"), std::string::npos);
}

TEST(WbsHttpRequest, ResetForgetsEverything) {
  WbsHttpRequest request;
  std::string fresh = writtenText([&](QoCbuf& out) { out << request; });
  EXPECT_EQ(fresh, "WbsHttpRequest\n   Method: *INVALID*\n   Connection: close\n");
  request.method = WBS_METHOD_GET;
  request.setHost("a");
  request.setCookies("a=1");
  request.setQuery("a");
  request.setCredentials("u", "p");
  request.setDoNotTrack("1");
  request.setCacheControl("no-cache");
  request.rewriteHost.assign("b");
  request.rewritePath.assign("/c");
  request.rewritePort = 9;
  request.reset();
  EXPECT_EQ(request.method, WBS_METHOD_INVALID);
  EXPECT_TRUE(request.doCache);
  EXPECT_EQ(request.pool.count(), 0u);
  EXPECT_EQ(request.rewritePath.capacity, 4u) << "the rewrite storage stays";
  EXPECT_EQ(writtenText([&](QoCbuf& out) { out << request; }), fresh);
}

}  // namespace
