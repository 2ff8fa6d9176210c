#include "libs/runtime/qou_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"

namespace {

TEST(QouUnescape, Table) {
  struct Case {
    // Expected outputs may contain zero bytes, so their length has to come from the string and not
    // from a terminator.
    std::string input;
    std::string output;  // up to the terminator the unescape wrote
  };
  using namespace std::string_literals;
  // A number is cut to its low byte and ends at the first character that is no digit of its base:
  // \o778 reads octal 77, which is 63 or '?', and leaves the 8. The hexadecimal form also accepts
  // a blank, a sign or 0x in front, and an escape without digits gives a zero byte.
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

std::string escaped(const std::string& text, bool escapeSpace) {
  QoCbuf out;
  // The result is copied into the returned string before out is destroyed.
  return qouEscape(out, text.c_str(), escapeSpace);
}

std::string roundTrip(const std::string& text, bool escapeSpace) {
  std::string written = escaped(text, escapeSpace);
  std::vector<char> buffer(written.begin(), written.end());
  buffer.push_back(0);
  qouUnescape(buffer.data());
  return buffer.data();
}

TEST(QouEscape, Table) {
  struct Case {
    const char* text;
    bool escapeSpace;
    const char* written;
  };
  // Unprintable bytes without a letter escape become decimals without padding, so 0x7F is \127.
  // After a letter escape such as \n a digit stays plain, because no number is being read there.
  const Case cases[] = {
      {"", false, ""},
      {"plain text 123", false, "plain text 123"},
      {"a b", true, "a\\ b"},
      {"\a\b\t\n\v\f\r", false, "\\a\\b\\t\\n\\v\\f\\r"},
      {"\"'\\", false, "\\\"\\'\\\\"},
      {"\x01", false, "\\1"},
      {"\x1f~\x7f", false, "\\31~\\127"},
      {"\xFF\xFE", false, "\\255\\254"},
      {"\xC3\xA9t\xC3\xA9", false, "\\195\\169t\\195\\169"},
      // A digit after a decimal escape is escaped too, or the reader would take it in.
      {"\xE9" "2", false, "\\233\\50"},
      {"\x01" "23x4", false, "\\1\\50\\51x4"},
      {"\n2", false, "\\n2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escaped(c.text, c.escapeSpace), c.written);
  }
}

TEST(QouEscape, NullTextLeavesOutUntouched) {
  QoCbuf out("keep");
  EXPECT_EQ(qouEscape(out, nullptr, false), nullptr);
  EXPECT_STREQ(out.data(), "keep");
  EXPECT_EQ(qouEscaped(nullptr, true), nullptr);
}

// A long text escaped first must not show through behind a shorter one, even after more
// is appended to the buffer.
TEST(QouEscape, EmptiesOutCompletely) {
  QoCbuf out;
  qouEscape(out, "a much longer text than the next", false);
  EXPECT_STREQ(qouEscape(out, "ab", false), "ab");
  EXPECT_EQ(out.cursor(), 2u);
  out << "c";
  EXPECT_STREQ(out.data(), "abc");

  // setLength moves only the cursor: the old text still stands behind it.
  QoCbuf shortened("hello world");
  shortened.setLength(2);
  EXPECT_STREQ(qouEscape(shortened, "ab", false), "ab");
  shortened.setLength(0);
  EXPECT_STREQ(qouEscape(shortened, "", false), "");
}

TEST(QouEscape, EveryByteRoundTripsAlsoBeforeDigits) {
  for (int b = 1; b < 256; ++b) {
    // Digits could run into a decimal escape before them, and a backslash has to be escaped
    // itself.
    for (const char* after : {"", "0", "9", "12", "x", "\\"}) {
      std::string text = std::string(1, static_cast<char>(b)) + after;
      for (bool escapeSpace : {false, true}) {
        ASSERT_EQ(roundTrip(text, escapeSpace), text) << "byte " << b << " then " << after;
        // The leading 7 puts a digit before the first escape, and the doubling puts each suffix
        // before another one.
        ASSERT_EQ(roundTrip("7" + text + text, escapeSpace), "7" + text + text) << "byte " << b;
      }
    }
  }
  std::string all;
  for (int b = 255; b >= 1; --b) {
    all.push_back(static_cast<char>(b));
    all += std::to_string(b % 10);
  }
  EXPECT_EQ(roundTrip(all, false), all);
  // Escaped spaces pass as well, being a backslash and a blank, both within 32 to 126.
  for (char c : escaped(all, true)) {
    EXPECT_TRUE(c >= 32 && c <= 126) << "unprintable byte " << static_cast<int>(c);
  }
}

TEST(QouEscape, EscapedMatchesEscapeIntoOwnBuffer) {
  std::string expected = escaped("\x01 é", true);
  EXPECT_EQ(qouEscaped("\x01 é", true), expected);
  // Shorter than the result before it, so leftovers in a reused buffer would show.
  EXPECT_STREQ(qouEscaped("second", false), "second");
}

}  // namespace
