// The HTML escaper, the percent coders and the IPv4 parser and writer.
#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_ipv4.h"
#include "server/text/wbs_percent.h"
#include "server/wbs_python_peer.h"

namespace {

template <typename Write>
std::string written(Write write) {
  QoCbuf out;
  write(out);
  return std::string(out.buffer(), out.cursor());
}

TEST(WbsHtmlEscape, EscapesMarkupQuotesAndTemplateVariables) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  for (Case c : {Case{"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
                 Case{"a\" onmouseover=\"b", "a&quot; onmouseover=&quot;b"},
                 Case{"$$(SERVER_ROOT)", "&#36;&#36;(SERVER_ROOT)"}, Case{"&amp;", "&amp;amp;"},
                 Case{"caf\xC3\xA9 \xA0", "caf\xC3\xA9 \xA0"}, Case{"", ""}}) {
    EXPECT_EQ(written([&](QoCbuf& out) { wbsHtmlEscape(out, c.text); }), c.escaped) << c.text;
  }
  EXPECT_EQ(written([](QoCbuf& out) {
              out << "<p>";
              wbsHtmlEscape(out, nullptr);
              wbsHtmlEscape(out, "<");
            }),
            "<p>&lt;");
}

TEST(WbsPercent, LenientEncoderCopiesPrintables) {
  EXPECT_EQ(written([](QoCbuf& out) {
              out << "stale";
              wbsPercentEncode(out, "a b%c\n\x7F\xFF~");
            }),
            "a b%c%0A%7F%FF~");
}

// python's urllib.parse.quote with no safe characters (and with "/" for paths) is the
// reference for the RFC 3986 encoders, over every byte from 1 to 255.
TEST(WbsPercent, ComponentAndPathEncodersAgreeWithPython) {
  std::string all;
  for (int byte = 1; byte < 256; ++byte) {
    all.push_back(static_cast<char>(byte));
  }
  std::string expected = runPython(
      "import urllib.parse\n"
      "b = bytes(range(1, 256))\n"
      "print(urllib.parse.quote(b, safe=\"\"))\n"
      "print(urllib.parse.quote(b, safe=\"/\"))\n");
  if (expected.empty()) {
    GTEST_SKIP() << "python3 is not available";
  }
  std::string component = written([&](QoCbuf& out) { wbsUrlEncodeComponent(out, all.c_str()); });
  std::string path = written([&](QoCbuf& out) { wbsUrlEncodePath(out, all.c_str()); });
  EXPECT_EQ(component + "\n" + path + "\n", expected);
  EXPECT_EQ(written([](QoCbuf& out) {
              out << "/bot/";
              wbsUrlEncodeComponent(out, "a b&c=d/e?");
              wbsUrlEncodeComponent(out, nullptr);
            }),
            "/bot/a%20b%26c%3Dd%2Fe%3F");
}

TEST(WbsPercent, DecodeTable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"a%20b", "a b"}, {"%41%4a%4A", "AJJ"}, {"a+b", "a+b"}, {"%", "\0"s}, {"%4", "\x04"},
      {"%4g", "\x04"},  {"%g4", "\0"s},       {"%%41", "\0" "1"s}, {"%00x", "\0x"s}, {"%FF", "\xFF"},
      {"%2525", "%25"}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QoCbuf out;
    EXPECT_EQ(wbsPercentDecode(out, c.text.data(), static_cast<u32>(c.text.size())), c.decoded.size());
    EXPECT_EQ(std::string(out.buffer(), out.cursor()), c.decoded);
  }
}

TEST(WbsIPv4, ParseTable) {
  struct Case {
    const char* text;
    u32 address;
  };
  for (Case c : {Case{"192.168.0.1", 0xC0A80001u}, Case{"1.256.0.0", 0}, Case{"1.2.x", 0}, Case{"0.0.0.0", 0},
                 Case{"255.255.255.255", 0xFFFFFFFFu}, Case{"10.1", 0x0A01u}, Case{"1..2", 0x0102u},
                 Case{"1.2.3.4.5", 0x02030405u}, Case{"127.0.0.1 ", 0}, Case{"-1.0.0.0", 0}, Case{"", 0},
                 Case{"99999999999999999999.1", 0}, Case{"001.002.003.004", 0x01020304u}}) {
    EXPECT_EQ(wbsParseIPv4(c.text), c.address) << c.text;
  }
  EXPECT_EQ(wbsParseIPv4(nullptr), 0u);
}

TEST(WbsIPv4, WriterRoundTrips) {
  for (u32 address : {0u, 0xC0A80001u, 0x7F000001u, 0xFFFFFFFFu, 0x01020304u}) {
    std::string text = written([&](QoCbuf& out) { out << WbsIPv4{address}; });
    EXPECT_EQ(wbsParseIPv4(text.c_str()), address) << text;
  }
  EXPECT_EQ(written([](QoCbuf& out) { out << WbsIPv4{0xC0A80001u}; }), "192.168.0.1");
}

}  // namespace
