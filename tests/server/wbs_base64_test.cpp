#include "server/text/wbs_base64.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "server/wbs_python_peer.h"

namespace {

std::string encoded(const std::string& bytes) {
  QoCbuf out;
  wbsBase64Encode(out, reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()));
  return std::string(out.buffer(), out.cursor());
}

std::string decoded(const char* text, bool* ok) {
  QoCbuf out;
  *ok = wbsBase64Decode(out, text);
  return std::string(out.buffer(), out.cursor());
}

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Random byte strings of every length from 0 to 80 and a few long ones, with python's
// base64 of each: both directions must agree with it.
TEST(WbsBase64, AgreesWithPython) {
  std::string table = runPython(
      "import base64, random\n"
      "random.seed(119)\n"
      "for n in list(range(81)) * 3 + [255, 256, 1000, 4097]:\n"
      "    b = bytes(random.randrange(256) for _ in range(n))\n"
      "    print(b.hex() or \"-\", base64.b64encode(b).decode() or \"-\")\n");
  if (table.empty()) {
    GTEST_SKIP() << "python3 is not available";
  }
  std::istringstream lines(table);
  std::string hex;
  std::string base64;
  int count = 0;
  while (lines >> hex >> base64) {
    std::string bytes = hex == "-" ? "" : fromHex(hex);
    std::string text = base64 == "-" ? "" : base64;
    SCOPED_TRACE(text);
    if (!bytes.empty()) {
      EXPECT_EQ(encoded(bytes), text);
    }
    bool ok = false;
    EXPECT_EQ(decoded(text.c_str(), &ok), bytes);
    EXPECT_TRUE(ok);
    ++count;
  }
  EXPECT_EQ(count, 81 * 3 + 4);
}

TEST(WbsBase64, PaddingAndTheTerminatorForm) {
  EXPECT_EQ(encoded("ab"), "YWI=");
  EXPECT_EQ(encoded("a"), "YQ==");
  EXPECT_EQ(encoded("abc"), "YWJj");
  QoCbuf out("stale");
  wbsBase64Encode(out, reinterpret_cast<const u8*>("user:pass"), 0);
  EXPECT_STREQ(out.buffer(), "dXNlcjpwYXNz");
  wbsBase64Encode(out, nullptr, 4);
  EXPECT_TRUE(out.isEmpty());
}

TEST(WbsBase64, DecodingStopsAndFails) {
  struct Case {
    const char* text;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"YWI=", "ab", true},
      {"YWI", "ab", true},             // a last group of three gives two bytes
      {"YQ", "a", true},
      {"Y", "", true},                 // a single last character gives none
      {"YQ==YWJj", "a", true},         // decoding stops at the first '='
      {"YWJj\nYWJj", "abc", false},    // the line feed stops it; the group before stays
      {"YWJj YWJj", "abc", false},
      {"YW\xC3\xA9", "", false},
      {"YWJ-", "", false},             // the URL-safe alphabet is not this one
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    bool ok = !c.ok;
    EXPECT_EQ(decoded(c.text, &ok), c.bytes);
    EXPECT_EQ(ok, c.ok);
  }
  bool ok = false;
  EXPECT_EQ(decoded(nullptr, &ok), "");
  EXPECT_TRUE(ok);
}

}  // namespace
