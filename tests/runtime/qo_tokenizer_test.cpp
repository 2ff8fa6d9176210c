/*
 * Checks how QoTokenizer splits a text in place, with delimiters, skipped characters and quotes
 * chosen anew on each call. Tokens are pointers into the tokenizer's own buffer, where delimiters
 * are overwritten by terminators, so the calls must run in order and each continues where the last
 * one stopped. The trim helper is tested apart, on writable copies.
 */
#include "libs/runtime/qo_tokenizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Tokens until null, with "<null>" closing the list; a further call must stay null.
std::vector<std::string> tokensOf(QoTokenizer& tokenizer, const char* delimiters, const char* skip,
                                  const char* quotes) {
  std::vector<std::string> tokens;
  while (const char* token = tokenizer.next(delimiters, skip, quotes)) {
    tokens.emplace_back(token);
  }
  tokens.emplace_back(tokenizer.next(delimiters, skip, quotes) == nullptr ? "<null>" : "<not null>");
  return tokens;
}

using Tokens = std::vector<std::string>;

}  // namespace

TEST(QoTokenizer, Next) {
  struct Case {
    const char* text;
    const char* delimiters;
    const char* skip;
    const char* quotes;
    Tokens expected;
  };
  // A delimiter at the end opens one more, empty token, as in "a,b,", unless it is also a skipped
  // character, as in "a b ". A text that is empty or all skipped characters gives null at once.
  const Case cases[] = {
      {"a, b,,c", ",", " ", nullptr, {"a", "b", "", "c", "<null>"}},
      {"x=\"1 2\"", "=", " ", "\"", {"x", "1 2", "<null>"}},
      {"a b ", " ", " ", nullptr, {"a", "b", "<null>"}},
      {"a,b,", ",", nullptr, nullptr, {"a", "b", "", "<null>"}},
      {"", ",", nullptr, nullptr, {"<null>"}},
      {"   ", ",", " ", nullptr, {"<null>"}},
      {"k = v  ;", "=;", " ", nullptr, {"k", "v", "", "<null>"}},
      {"'a;b';c", ";", nullptr, "'\"", {"a;b", "c", "<null>"}},
      {"\"a\\\"b\";c", ";", nullptr, "\"", {"a\\\"b", "c", "<null>"}},  // backslashes stay
      {"\"open;c", ";", nullptr, "\"", {"\"open;c", "<null>"}},        // unclosed quote runs to the end
      {"GET /index.html HTTP/1.1", " ", " ", nullptr, {"GET", "/index.html", "HTTP/1.1", "<null>"}},
  };
  for (const Case& c : cases) {
    QoTokenizer tokenizer(c.text);
    EXPECT_EQ(tokensOf(tokenizer, c.delimiters, c.skip, c.quotes), c.expected) << c.text;
  }
}

TEST(QoTokenizer, NextUntilOneDelimiter) {
  QoTokenizer tokenizer;
  tokenizer << "a;\"b;c\";";
  EXPECT_STREQ(tokenizer.nextUntil(';', nullptr), "a");
  // The quote set is passed per call: here it keeps the ';' inside "b;c" from ending the token.
  EXPECT_STREQ(tokenizer.nextUntil(';', "\""), "b;c");
  EXPECT_STREQ(tokenizer.nextUntil(';', nullptr), "");
  EXPECT_EQ(tokenizer.nextUntil(';', nullptr), nullptr);
  EXPECT_EQ(tokenizer.nextUntil(';', nullptr), nullptr);

  QoTokenizer blanks("a ; b ");
  EXPECT_STREQ(blanks.nextUntil(';', nullptr), "a ") << "no skip set";
  EXPECT_STREQ(blanks.nextUntil(';', nullptr), " b ");
  EXPECT_EQ(blanks.nextUntil(';', nullptr), nullptr);
}

TEST(QoTokenizer, TokensPointIntoTheBuffer) {
  QoTokenizer tokenizer("ab,cd");
  const char* first = tokenizer.next(",", nullptr, nullptr);
  EXPECT_EQ(first, tokenizer.buffer());
  // In "ab,cd" index 2 held the comma, which now terminates the first token.
  EXPECT_EQ(tokenizer.buffer()[2], 0) << "the delimiter is overwritten";
}

TEST(QoTokenizer, Trim) {
  struct Case {
    const char* token;
    const char* skip;
    const char* quotes;
    const char* expected;
  };
  // Trailing skip characters go first, so in "\"q\"  " the quotes become the first and last
  // characters and can then be removed.
  const Case cases[] = {
      {"abc  ", " ", nullptr, "abc"},
      {" ", " ", nullptr, " "},  // never the first character
      {"\"q\"  ", " ", "\"", "q"},
      {"'x\"", nullptr, "'\"", "'x\""},  // first and last must be the same quote
      {"\"\"", nullptr, "\"", ""},
      {"'a'", nullptr, "\"'", "a"},
  };
  for (const Case& c : cases) {
    // trim may write a terminator into its argument, so it gets a copy and never the literal. Its
    // result points into that copy.
    std::string copy = c.token;
    EXPECT_STREQ(QoTokenizer::trim(copy.data(), c.skip, c.quotes), c.expected) << c.token;
  }
  EXPECT_EQ(QoTokenizer::trim(nullptr, " ", "\""), nullptr);
}
