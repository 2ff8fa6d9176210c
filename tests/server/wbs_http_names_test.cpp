#include "server/text/wbs_http_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "server/text/wbs_html_entity.h"
#include "server/text/wbs_http_status.h"
#include "server/text/wbs_mime_types.h"

namespace {

TEST(WbsHttpNames, MethodsBothWays) {
  EXPECT_EQ(WBS_METHOD_COUNT, 10u);
  for (u32 id = 0; id < WBS_METHOD_COUNT; ++id) {
    EXPECT_EQ(wbsLookupMethod(wbsMethodName(id)), id);
  }
  struct Case {
    const char* text;
    WbsMethod method;
  };
  for (Case c : {Case{"GET", WBS_METHOD_GET}, Case{"OPTIONS", WBS_METHOD_OPTIONS}, Case{"PATCH", WBS_METHOD_PATCH},
                 Case{"HEAD", WBS_METHOD_HEAD}, Case{"get", WBS_METHOD_INVALID}, Case{"FOO", WBS_METHOD_INVALID},
                 Case{"GE", WBS_METHOD_INVALID}, Case{"GETS", WBS_METHOD_INVALID}, Case{"G", WBS_METHOD_INVALID},
                 Case{"", WBS_METHOD_INVALID}, Case{"Post", WBS_METHOD_INVALID}}) {
    EXPECT_EQ(wbsLookupMethod(c.text), c.method) << c.text;
  }
  EXPECT_STREQ(wbsMethodName(10), "*INVALID*");
  EXPECT_STREQ(wbsMethodName(0xFFFFFFFFu), "*INVALID*");
  QoCbuf text;
  text << WBS_METHOD_OPTIONS << " " << WBS_HEADER_HOST;
  EXPECT_STREQ(text.buffer(), "OPTIONS host");
}

TEST(WbsHttpNames, HeadersBothWays) {
  EXPECT_EQ(WBS_HEADER_COUNT, 49u);
  for (u32 id = 0; id < WBS_HEADER_COUNT; ++id) {
    EXPECT_EQ(wbsLookupHeaderName(wbsHeaderName(id)), id);
  }
  struct Case {
    const char* name;
    WbsHeader header;
  };
  for (Case c : {Case{"referer", WBS_HEADER_REFERER}, Case{"referrer", WBS_HEADER_REFERRER},
                 Case{"accept", WBS_HEADER_ACCEPT}, Case{"accept-charset", WBS_HEADER_ACCEPT_CHARSET},
                 Case{"content-length", WBS_HEADER_CONTENT_LENGTH}, Case{"location", WBS_HEADER_LOCATION},
                 Case{"te", WBS_HEADER_TE}, Case{"t", WBS_HEADER_INVALID}, Case{"tex", WBS_HEADER_INVALID},
                 Case{"acceptx", WBS_HEADER_INVALID}, Case{"accept-", WBS_HEADER_INVALID},
                 Case{"content-lengthx", WBS_HEADER_INVALID}, Case{"content-lengt", WBS_HEADER_INVALID},
                 Case{"hostile", WBS_HEADER_INVALID}, Case{"Host", WBS_HEADER_INVALID}}) {
    EXPECT_EQ(wbsLookupHeaderName(c.name), c.header) << c.name;
  }
  EXPECT_EQ(WBS_HEADER_REFERER, 28u);
  EXPECT_EQ(WBS_HEADER_REFERRER, 29u);
  EXPECT_EQ(WBS_HEADER_CONTENT_TYPE, 12u);
  EXPECT_EQ(WBS_HEADER_INVALID, 48u);
  EXPECT_STREQ(wbsHeaderName(49), "*INVALID*");
}

TEST(WbsHttpNames, ParseMethodCutsTheToken) {
  struct Case {
    const char* line;
    WbsMethod method;
    const char* token;
    const char* rest;
  };
  for (Case c : {Case{"GET /index.html HTTP/1.1", WBS_METHOD_GET, "GET", "/index.html HTTP/1.1"},
                 Case{"POST   /form", WBS_METHOD_POST, "POST", "/form"},
                 Case{"OPTIONS", WBS_METHOD_OPTIONS, "OPTIONS", ""},
                 Case{"get / HTTP/1.0", WBS_METHOD_INVALID, "get", "/ HTTP/1.0"},
                 Case{" GET /", WBS_METHOD_INVALID, "", "GET /"},
                 Case{"", WBS_METHOD_INVALID, "", ""}}) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char* cursor = line.data();
    EXPECT_EQ(wbsParseMethod(&cursor), c.method);
    EXPECT_STREQ(line.c_str(), c.token);
    EXPECT_STREQ(cursor, c.rest);
  }
}

TEST(WbsHttpNames, ParseHeaderNameLowerCasesInPlace) {
  struct Case {
    const char* line;
    WbsHeader header;
    const char* name;
    const char* value;
  };
  for (Case c : {Case{"Content-Type: text/html", WBS_HEADER_CONTENT_TYPE, "content-type", "text/html"},
                 Case{"HOST:example.com", WBS_HEADER_HOST, "host", "example.com"},
                 Case{"X-Custom: 1", WBS_HEADER_INVALID, "x-custom", "1"},
                 Case{"Accept-Charset:   utf-8: x", WBS_HEADER_ACCEPT_CHARSET, "accept-charset", "utf-8: x"},
                 Case{"Connection", WBS_HEADER_CONNECTION, "connection", ""},
                 Case{"Host : x", WBS_HEADER_INVALID, "host ", "x"},
                 Case{": x", WBS_HEADER_INVALID, "", "x"}}) {
    SCOPED_TRACE(c.line);
    std::string line = c.line;
    char* cursor = line.data();
    EXPECT_EQ(wbsParseHeaderName(&cursor), c.header);
    EXPECT_STREQ(line.c_str(), c.name);
    EXPECT_STREQ(cursor, c.value);
  }
}

// Workers parse from the start: threads that look up at once (the first of them
// building the indexes when this test runs first) all get the right answers. The
// thread-sanitizer build checks that nothing is shared unsafely.
TEST(WbsHttpNames, ConcurrentLookups) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int round = 0; round < 200; ++round) {
        for (u32 id = 0; id < WBS_HEADER_COUNT; ++id) {
          wrong[t] += wbsLookupHeaderName(wbsHeaderName(id)) != id;
        }
        for (u32 id = 0; id < WBS_METHOD_COUNT; ++id) {
          wrong[t] += wbsLookupMethod(wbsMethodName(id)) != id;
        }
        const char* entity = "&eacute;";
        wrong[t] += wbsHtmlDecodeEntity(&entity) != 0xE9;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

TEST(WbsHttpStatus, TextsOfCodes) {
  struct Case {
    u32 code;
    const char* text;
  };
  for (Case c : {Case{404, "404 Not Found"}, Case{418, "418 I'm a teapot"}, Case{0, "000 Unhandled"},
                 Case{299, "500 Internal Server Error"}, Case{600, "500 Internal Server Error"},
                 Case{501, "501 Method Not Implemented"}, Case{302, "302 Moved Temporarily"}, Case{200, "200 OK"},
                 Case{599, "599 Network connect timeout error"}, Case{0xFFFFFFFFu, "500 Internal Server Error"}}) {
    EXPECT_STREQ(wbsStatusText(c.code), c.text) << c.code;
  }
}

// Every row's text begins with its own code, and exactly the 70 table codes are known.
TEST(WbsHttpStatus, EveryRowStartsWithItsCode) {
  u32 known = 0;
  for (u32 code = 0; code < 1000; ++code) {
    if (!wbsStatusKnown(code)) {
      EXPECT_STREQ(wbsStatusText(code), "500 Internal Server Error");
      continue;
    }
    ++known;
    char prefix[5];
    std::snprintf(prefix, sizeof prefix, "%03u ", code);
    EXPECT_EQ(std::strncmp(wbsStatusText(code), prefix, 4), 0) << code;
  }
  EXPECT_EQ(known, 70u);
}

TEST(WbsMimeTypes, TableAndExactLookups) {
  ASSERT_EQ(wbsMimeTypeCount, 102u);
  EXPECT_EQ(wbsMimeTypes[102].extension, nullptr);
  for (u32 i = 0; i < wbsMimeTypeCount; ++i) {
    const WbsMimeType& row = wbsMimeTypes[i];
    ASSERT_NE(row.contentType, nullptr);
    ASSERT_NE(row.transferEncoding, nullptr);
    ASSERT_NE(row.kind, nullptr);
    EXPECT_STREQ(wbsContentTypeOf(row.extension), row.contentType) << row.extension;
  }
  struct Case {
    const char* extension;
    const char* type;
  };
  for (Case c : {Case{"html", "text/html"}, Case{"htm", "text/html"}, Case{"js", "application/javascript"},
                 Case{"Z", "application/x-compressed"}, Case{"z", nullptr}, Case{"HTML", nullptr},
                 Case{".html", nullptr}, Case{"htmlx", nullptr}, Case{"", nullptr}, Case{"mp3", "audio/mpeg"},
                 Case{"mime", "www/mime"}, Case{"t", "application/x-troff"}}) {
    const char* type = wbsContentTypeOf(c.extension);
    EXPECT_EQ(type == nullptr ? std::string("(none)") : type, c.type == nullptr ? "(none)" : c.type) << c.extension;
  }
  EXPECT_EQ(wbsContentTypeOf(nullptr), nullptr);
}

}  // namespace
