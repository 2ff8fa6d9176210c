#include "libs/runtime/qou_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(QouUnescape, Table) {
  struct Case {
    std::string input;
    std::string output;  // up to the terminator the unescape wrote
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"\\x41", "A"},
      {"\\o101", "A"},
      {"\\65", "A"},
      {"a\\x41g", "aAg"},
      {"\\x41b", "\x1B"},      // hexadecimal digits run on: 0x41b
      {"\\\\", "\\"},
      {"\\ ", " "},
      {"\\\"\\'", "\"'"},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
      {"\\q\\-\\.", "q-."},
      {"ab\\", "ab"},
      {"\\", ""},
      {"", ""},
      {"\\xZ", "\0Z"s},
      {"\\o", "\0"s},
      {"\\x 41", "A"},
      {"\\x-1", "\xFF"},
      {"\\x0x41!", "A!"},
      {"\\o778", "?8"},
      {"\\0659", "\x93"},         // 659 modulo 256: the decimal number takes every digit
      {"\\256", "\0"s},
      {"\\4294967361", "\xFF"},   // beyond 32 bits: saturates as a 32-bit long does
      {"\\233\\50", "\xE9" "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<char> text(c.input.begin(), c.input.end());
    text.push_back(0);
    qouUnescape(text.data());
    ASSERT_LE(c.output.size() + 1, text.size());
    EXPECT_EQ(std::string(text.data(), c.output.size()), c.output);
    EXPECT_EQ(text[c.output.size()], 0);
  }
  qouUnescape(nullptr);
}

}  // namespace
