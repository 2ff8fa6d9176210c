#include "server/text/wbs_html_entity.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_python_peer.h"

namespace {

std::string decodedText(const std::string& text) {
  QoCbuf out("stale");
  EXPECT_TRUE(wbsHtmlEntityDecode(out, text.c_str()));
  return std::string(out.buffer(), out.cursor());
}

std::string encodedText(const std::string& text) {
  QoCbuf out("stale");
  wbsHtmlEntityEncode(out, text.c_str());
  return std::string(out.buffer(), out.cursor());
}

// python's table of HTML 4 entities gives the same byte for each of our names (it has
// no "apos", which HTML 4 lacks).
TEST(WbsHtmlEntity, NamesAgreeWithPython) {
  std::string table = runPython(
      "import html.entities as e\n"
      "for code in list(range(160, 256)) + [34, 38, 60, 62]:\n"
      "    print(code, e.codepoint2name[code])\n");
  if (table.empty()) {
    GTEST_SKIP() << "python3 is not available";
  }
  std::istringstream lines(table);
  u32 code;
  std::string name;
  u32 count = 0;
  while (lines >> code >> name) {
    ASSERT_NE(wbsHtmlEntityName(static_cast<u8>(code)), nullptr) << code;
    EXPECT_EQ(wbsHtmlEntityName(static_cast<u8>(code)), name);
    ++count;
  }
  EXPECT_EQ(count, 100u);
  EXPECT_STREQ(wbsHtmlEntityName('\''), "apos");
  EXPECT_EQ(wbsHtmlEntityCount, 101u);
}

TEST(WbsHtmlEntity, DecodeTable) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  const Case cases[] = {
      {"a&lt;b&amp;&#65;&foo;", "a<b&A&foo;"},
      {"&#0;", "&#0;"},
      {"&#00;", "&#00;"},
      {"&#9;", "&#9;"},                // one digit is not enough
      {"&#09;", "\t"},
      {"&#255;&#256;", "\xFF&#256;"},
      {"&#0065;", "&#0065;"},          // four digits are too many
      {"&#65", "&#65"},
      {"&eacute;&Eacute;&EACUTE;", "\xE9\xC9&EACUTE;"},
      {"&frac14;&thorn;&yuml;", "\xBC\xFE\xFF"},
      {"&apos;&quot;&gt;", "'\">"},
      {"&amp;lt;", "&lt;"},            // one pass: the decoded '&' starts nothing
      {"&&lt;", "&<"},
      {"&lt", "&lt"},
      {"&;", "&;"},
      {"&abcdefghij;", "&abcdefghij;"},
      {"&l", "&l"},
      {"&", "&"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodedText(c.text), c.decoded);
  }
}

TEST(WbsHtmlEntity, DecodeOneMovesTheCursorOnlyOnAnEntity) {
  const char* text = "&gt;rest";
  const char* cursor = text;
  EXPECT_EQ(wbsHtmlDecodeEntity(&cursor), '>');
  EXPECT_STREQ(cursor, "rest");
  for (const char* none : {"&gtx;", "x&gt;", "&#0;", "&", ""}) {
    cursor = none;
    EXPECT_EQ(wbsHtmlDecodeEntity(&cursor), 0) << none;
    EXPECT_EQ(cursor, none);
  }
  cursor = nullptr;
  EXPECT_EQ(wbsHtmlDecodeEntity(&cursor), 0);
}

// Every byte from 1 to 255, alone and in random texts, survives encoding and decoding.
TEST(WbsHtmlEntity, RoundTrips) {
  EXPECT_EQ(encodedText("a<b>&\"'\xA0\xFF"), "a&lt;b&gt;&amp;&quot;&apos;&nbsp;&yuml;");
  for (u32 byte = 1; byte < 256; ++byte) {
    std::string text(1, static_cast<char>(byte));
    EXPECT_EQ(decodedText(encodedText(text)), text) << byte;
  }
  std::mt19937 random(119);
  for (int round = 0; round < 200; ++round) {
    std::string text(random() % 40, ' ');
    for (char& c : text) {
      c = static_cast<char>(1 + random() % 255);
    }
    EXPECT_EQ(decodedText(encodedText(text)), text);
  }
}

}  // namespace
