#include "server/text/wbs_percent.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_python_peer.h"
#include "server/wbs_written_text.h"

namespace {

TEST(WbsPercent, LenientEncoderCopiesPrintables) {
  EXPECT_EQ(writtenText([](QoCbuf& out) {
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
  std::string component = writtenText([&](QoCbuf& out) { wbsUrlEncodeComponent(out, all.c_str()); });
  std::string path = writtenText([&](QoCbuf& out) { wbsUrlEncodePath(out, all.c_str()); });
  EXPECT_EQ(component + "\n" + path + "\n", expected);
  EXPECT_EQ(writtenText([](QoCbuf& out) {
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

}  // namespace
