#include "server/wbs_http_response.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_written_text.h"

namespace {

TEST(WbsHttpResponse, SetCookieValue) {
  struct Case {
    WbsCookie cookie;
    const char* expected;
  };
  const Case cases[] = {
      {{"sid", "abc", nullptr, nullptr, 0, 0}, "sid=abc;"},
      {{"sid", "abc", "example.org", "/", 0, WBS_COOKIE_SECURE | WBS_COOKIE_HTTP_ONLY},
       "sid=abc; Domain=example.org; Path=/; Secure; HttpOnly;"},
      {{"a", "1", nullptr, "/x", 0, WBS_COOKIE_HTTP_ONLY}, "a=1; Path=/x; HttpOnly;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writtenText([&](QoCbuf& out) { out << c.cookie; }), c.expected);
  }
  WbsCookie expiring = {"a", "1", nullptr, nullptr, 3600, WBS_COOKIE_SECURE};
  time_t before = time(nullptr);
  std::string text = writtenText([&](QoCbuf& out) { out << expiring; });
  time_t after = time(nullptr);
  const std::string head = "a=1; Expires=";
  const std::string tail = " GMT; Secure;";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  ASSERT_GT(text.size(), head.size() + tail.size()) << text;
  ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  std::string date = text.substr(head.size(), text.size() - head.size() - tail.size());
  struct tm parts = {};
  const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S", &parts);
  ASSERT_TRUE(end != nullptr && *end == '\0') << date;
  time_t expires = timegm(&parts);
  EXPECT_GE(expires, before + 3600) << date;
  EXPECT_LE(expires, after + 3600) << date;
}

TEST(WbsHttpResponse, ContentTypeKeepsNinetyNineCharacters) {
  WbsHttpResponse response;
  response.setContentType("text/html");
  EXPECT_STREQ(response.mimeType, "text/html");
  std::string longType(150, 'x');
  response.setContentType(longType.c_str());
  EXPECT_EQ(std::string(response.mimeType), std::string(99, 'x'));
  response.setContentType(nullptr);
  EXPECT_STREQ(response.mimeType, "");
}

TEST(WbsHttpResponse, ResetUnsetsTheStringsAndKeepsTheirStorage) {
  WbsHttpResponse response;
  response.status = 404;
  response.content.assign("body");
  response.errorMessage.assign("missing");
  response.setContentType("text/plain");
  response.numCookies = 1;
  response.encoding = 1;
  response.encodedBody << "zz";
  response.handler = QoSymbol("Std-File");
  char* storage = response.content.data;
  response.reset();
  EXPECT_EQ(response.status, 0u);
  EXPECT_FALSE(response.content.isSet());
  EXPECT_FALSE(response.errorMessage.isSet());
  EXPECT_EQ(response.content.data, storage);
  EXPECT_STREQ(response.mimeType, "");
  EXPECT_EQ(response.numCookies, 0u);
  EXPECT_EQ(response.encoding, 0u);
  EXPECT_TRUE(response.encodedBody.isEmpty());
  EXPECT_EQ(response.handlerType(), QoSymbol());
}

TEST(WbsHttpResponse, DumpMasksCookieValuesAndGivesTheBodyByLength) {
  WbsHttpResponse response;
  EXPECT_EQ(writtenText([&](QoCbuf& out) { out << response; }),
            "WbsHttpResponse\n   Status: 0\n   Content Length: 0\n");
  response.status = 200;
  response.cookies[0] = WbsCookie{"sid", "token123", nullptr, "/", 0, WBS_COOKIE_HTTP_ONLY};
  response.numCookies = 1;
  response.setContentType("text/html");
  response.content.assign("<p>private</p>");
  response.location.assign("/next\r\nX: y");
  response.customHeaders.assign("X-A: 1\nX-B: 2");
  response.errorMessage.assign("line one\nline two\n");
  response.handler = QoSymbol("Std-File");
  EXPECT_EQ(writtenText([&](QoCbuf& out) { out << response; }),
            "WbsHttpResponse\n"
            "   Status: 200\n"
            "   Cookies: \n"
            "      sid=********; Path=/; HttpOnly;\n"
            "   MimeType: text/html\n"
            "   Content Length: 14\n"
            "   Location: /next\\r\\nX: y\n"
            "   Custom Headers:\n"
            "      X-A: 1\n"
            "      X-B: 2\n"
            "   Error Message:\n"
            "      line one\n"
            "      line two\n"
            "   Handler: Std-File\n"
            "   Answer: (14 bytes of text)\n");
}

}  // namespace
