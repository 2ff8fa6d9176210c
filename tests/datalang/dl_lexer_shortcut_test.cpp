// The scanner's shortcuts: the blanks after a token skipped without a match of their
// own, a string without escapes read in one match, and a float without exponent made
// without strtod. Each must give exactly what the long way gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_lexer.h"
#include "tests/runtime/qo_capture_sink.h"

namespace {

const QoSymbol kFile("t.dl");

TEST(DlLexerShortcut, BlanksAfterATokenLeaveItsTextAndTheNextByte) {
  struct Step {
    int code;
    const char* text;
    char next;
    u32 line;
  };
  const Step steps[] = {
      {IDENTIFIER_TOKEN, "a", ' ', 1}, {ASSIGN_TOKEN, "=", '\t', 1},     {NUMBER_TOKEN, "1", '\r', 1},
      {ENDLINE_TOKEN, ";", ' ', 1},    {IDENTIFIER_TOKEN, "b", '\v', 2}, {0, "", '\0', 2},
  };
  dlLexSetPosition({kFile, 1});
  ASSERT_TRUE(dlLexPushText("a  =\t\t1\r ;  \n b\v\f "));
  for (const Step& step : steps) {
    DlSemanticValue value{};
    EXPECT_EQ(DLlex(&value), step.code) << step.text;
    if (step.code != 0) {
      EXPECT_STREQ(dlLexTokenText(), step.text);
      EXPECT_EQ(value.pos.mLine, step.line) << step.text;
    }
    EXPECT_EQ(dlLexNextChar(), step.next) << step.text;
  }
  dlLexPop();
}

// What DL_LEX writes while text is scanned to its end.
std::string traceOf(const char* text) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  DL_LEX.enableIfNamed(QoSymbol("DL_LEX"));
  dlLexSetPosition({kFile, 1});
  EXPECT_TRUE(dlLexPushText(text));
  DlSemanticValue value{};
  while (DLlex(&value) != 0) {
  }
  dlLexPop();
  DL_LEX.disableIfNamed(QoSymbol("DL_LEX"));
  return capture.text();
}

TEST(DlLexerShortcut, TheTraceStillShowsEveryRunOfBlanks) {
  EXPECT_EQ(traceOf("a \t\n  b"),
            "Lex IDENTIFIER_TOKEN\t\"a\"\n"
            "Lex SPACE_TOKEN (ignored)\t\" \t\"\n"
            "Lex NEWLINE (ignored)\t\"\n\"\n"
            "Lex SPACE_TOKEN (ignored)\t\"  \"\n"
            "Lex IDENTIFIER_TOKEN\t\"b\"\n");
}

TEST(DlLexerShortcut, APlainStringReadsAndTracesAsAnyOtherString) {
  dlLexSetPosition({kFile, 1});
  ASSERT_TRUE(dlLexPushText("\"plain text\"\"\" x"));
  DlSemanticValue value{};
  EXPECT_EQ(DLlex(&value), STRING_TOKEN);
  EXPECT_STREQ(value.symbol.text(), "plain text");
  EXPECT_STREQ(dlLexTokenText(), "");
  EXPECT_EQ(DLlex(&value), STRING_TOKEN);
  EXPECT_STREQ(value.symbol.text(), "");
  EXPECT_EQ(dlLexNextChar(), ' ');
  EXPECT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  dlLexPop();
  EXPECT_EQ(traceOf("\"plain text\"\"\" x"),
            "Lex START_STRING (ignored)\t\"\"\"\n"
            "Lex STRING_TOKEN\t\"\"\n"
            "Lex START_STRING (ignored)\t\"\"\"\n"
            "Lex STRING_TOKEN\t\"\"\n"
            "Lex SPACE_TOKEN (ignored)\t\" \"\n"
            "Lex IDENTIFIER_TOKEN\t\"x\"\n");
}

// The scanner's float of literal, which must be strtod's rounded to a float.
void expectFloatAsStrtod(const std::string& literal) {
  dlLexSetPosition({kFile, 1});
  ASSERT_TRUE(dlLexPushText(literal.c_str()));
  DlSemanticValue value{};
  EXPECT_EQ(DLlex(&value), FLOAT_TOKEN) << literal;
  EXPECT_EQ(value.floatValue, static_cast<float>(std::strtod(literal.c_str(), nullptr))) << literal;
  dlLexPop();
}

TEST(DlLexerShortcut, FloatsAreThoseOfStrtod) {
  for (const char* literal : {"0.1", "0.3", "5.", ".5", "0.000000000000001", "999999999999999.9",
                              "123456789012345.", "1234567890123456.7", "16777217.0", "16777217.00000001",
                              "3.4028235e38", "1e-46", "2.5E+3", "0.1000000000000000055511151231257827"}) {
    expectFloatAsStrtod(literal);
  }
  std::mt19937 random(40);
  for (int i = 0; i < 20000; ++i) {
    std::string digits = std::to_string(random() % 1000000000) + std::to_string(random() % 1000000);
    size_t point = random() % (digits.size() + 1);
    expectFloatAsStrtod(digits.substr(0, point) + "." + digits.substr(point));
  }
}

}  // namespace
