#include "libs/datalang/dl_lexer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_error.h"
#include "runtime/qo_capture_sink.h"

namespace {

const QoSymbol kFile("t.dl");

// Switches DL_LEX on for the scope.
struct LexTrace {
  LexTrace() { DL_LEX.enableIfNamed(QoSymbol("DL_LEX")); }
  // Runs on any way out of the scope. With the switch left on, later tests would find "Lex ..."
  // lines among the reports they compare exactly.
  ~LexTrace() { DL_LEX.disableIfNamed(QoSymbol("DL_LEX")); }
};

// One token as the tables write it: the code's name without "_TOKEN", the value of a
// value token in parentheses, and "@line" when the line is not 1.
std::string render(int code, const DlSemanticValue& value) {
  const char* name = dlTokenName(code);
  // A code without a name still gives readable text, such as "code 299", so a failed comparison
  // shows what came.
  std::string text = name != nullptr ? name : "code " + std::to_string(code);
  // "_TOKEN" is six characters long, so "OP_PAREN_TOKEN" becomes "OP_PAREN". A text without that
  // ending is resized to its own length and stays as it is.
  text.resize(text.size() - (text.ends_with("_TOKEN") ? 6 : 0));
  char number[32];
  switch (code) {
    case IDENTIFIER_TOKEN:
    case STRING_TOKEN:
      text += "(" + std::string(value.symbol.text()) + ")";
      break;
    case NUMBER_TOKEN:
    case HEXNUM_TOKEN:
      text += "(" + std::to_string(value.integer) + ")";
      break;
    case FLOAT_TOKEN:
      // %g rounds to six significant digits, which hides the float's inexactness: 1.5e-3 comes out
      // as 0.0015. A value too large for a float comes out as "inf".
      std::snprintf(number, sizeof(number), "(%g)", static_cast<double>(value.floatValue));
      text += number;
      break;
  }
  if (value.pos.mLine != 1) {
    text += "@" + std::to_string(value.pos.mLine);
  }
  return text;
}

// Reads tokens from the top text until the end; the tokens rendered, space-separated.
std::string readTokens() {
  std::string tokens;
  DlSemanticValue value{};
  while (int code = DLlex(&value)) {
    EXPECT_EQ(value.pos.mFile, kFile) << "token " << render(code, value);
    // isFloat is checked for the three number codes alone; for other tokens nothing is expected of
    // it.
    if (code == NUMBER_TOKEN || code == HEXNUM_TOKEN || code == FLOAT_TOKEN) {
      EXPECT_EQ(value.isFloat, code == FLOAT_TOKEN ? 1u : 0u) << render(code, value);
    }
    tokens += (tokens.empty() ? "" : " ") + render(code, value);
  }
  return tokens;
}

struct Lexed {
  std::string tokens;
  std::string errors;  // what qoErr received
  u32 errorCount;      // reports counted meanwhile
};

// Scans text as file t.dl from line 1 and pops it again.
Lexed lex(const char* text) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  // The count runs on through the whole process, so a text's own reports are the difference: 5
  // before and 7 after means 2.
  u32 errorsBefore = dlErrorCount();
  dlLexSetPosition({kFile, 1});
  EXPECT_TRUE(dlLexPushText(text));
  std::string tokens = readTokens();
  // Reaching the end does not remove the text. Without this pop the stack would grow by one with
  // each call.
  dlLexPop();
  return {tokens, capture.text(), dlErrorCount() - errorsBefore};
}

// In these tables a scanner report is one line ending in a newline, so the number of newlines is
// the number of reports expected; an empty text gives 0.
u32 lineCount(const std::string& text) {
  u32 lines = 0;
  for (char c : text) {
    lines += c == '\n' ? 1 : 0;
  }
  return lines;
}

// Pins the numeric codes as well as the names, so a token inserted in the middle of the
// enumeration fails here. Codes 264 to 268 have no row.
TEST(DlLexer, FixedTokensHaveTheirCodesAndNames) {
  struct Case {
    const char* text;
    int code;
    const char* name;
  };
  const Case cases[] = {
      {"(", 258, "OP_PAREN_TOKEN"},       {")", 259, "CL_PAREN_TOKEN"},
      {"{", 260, "OP_SUBOBJ_TOKEN"},      {"}", 261, "CL_SUBOBJ_TOKEN"},
      {"[", 262, "OP_ARRAY_TOKEN"},       {"]", 263, "CL_ARRAY_TOKEN"},
      {"+", 269, "PLUS_TOKEN"},           {"-", 270, "MINUS_TOKEN"},
      {"*", 271, "MULTIPLY_TOKEN"},       {"/", 272, "DIVIDE_TOKEN"},
      {"%", 273, "MOD_TOKEN"},            {"<<", 274, "LEFT_SHIFT_TOKEN"},
      {">>", 275, "RIGHT_SHIFT_TOKEN"},   {"||", 276, "L_OR_TOKEN"},
      {"&&", 277, "L_AND_TOKEN"},         {"|", 278, "OR_TOKEN"},
      {"&", 279, "AND_TOKEN"},            {"!", 280, "NOT_TOKEN"},
      {"^", 281, "XOR_TOKEN"},            {"~", 282, "COMPLEMENT_TOKEN"},
      {"==", 283, "EQUAL_TOKEN"},         {"!=", 284, "NOT_EQUAL_TOKEN"},
      {">", 285, "GREATER_TOKEN"},        {"<", 286, "LESS_TOKEN"},
      {">=", 287, "GREATER_EQUAL_TOKEN"}, {"<=", 288, "LESS_EQUAL_TOKEN"},
      {".", 289, "SUBOBJ_TOKEN"},         {",", 290, "COMMA_TOKEN"},
      {"=", 291, "ASSIGN_TOKEN"},         {"local", 292, "LOCAL_TOKEN"},
      {"mimic", 293, "MIMIC_TOKEN"},      {"true", 294, "TRUE_TOKEN"},
      {"false", 295, "FALSE_TOKEN"},      {"null", 296, "NULL_TOKEN"},
      {"include", 297, "INCLUDE_TOKEN"},  {";", 298, "ENDLINE_TOKEN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dlLexSetPosition({kFile, 7});
    ASSERT_TRUE(dlLexPushText(c.text));
    DlSemanticValue value{};
    EXPECT_EQ(DLlex(&value), c.code);
    EXPECT_STREQ(dlTokenName(c.code), c.name);
    // Has to be read before the next DLlex call, because the token text belongs to the last token
    // read.
    EXPECT_STREQ(dlLexTokenText(), c.text);
    EXPECT_EQ(value.pos.mFile, kFile);
    EXPECT_EQ(value.pos.mLine, 7u);
    // An immediate end proves that the whole text was one token: "<<" read as two "<" would return
    // a second code here.
    EXPECT_EQ(DLlex(&value), 0);
    dlLexPop();
  }
  // The names stop exactly at the ends of the table: 257 is one below "(" and 299 one above ";",
  // and both give null, as does the end code 0.
  EXPECT_EQ(dlTokenName(0), nullptr);
  EXPECT_EQ(dlTokenName(257), nullptr);
  EXPECT_EQ(dlTokenName(299), nullptr);
}

TEST(DlLexer, TextsGiveTheirTokenStreamsAndReports) {
  struct Case {
    const char* text;
    const char* tokens;
    const char* errors;
  };
  const Case cases[] = {
      // Identifiers: a hyphen inside is part of the name; keywords are lower case only.
      {"a-b", "IDENTIFIER(a-b)", ""},
      {"a - b", "IDENTIFIER(a) MINUS IDENTIFIER(b)", ""},
      {"x-1 _y9 -a True NULL include2 localx",
       "IDENTIFIER(x-1) IDENTIFIER(_y9) MINUS IDENTIFIER(a) IDENTIFIER(True) IDENTIFIER(NULL) "
       "IDENTIFIER(include2) IDENTIFIER(localx)",
       ""},
      {"9a", "NUMBER(9) IDENTIFIER(a)", ""},
      // The longest operator wins.
      {"<<= >>= ||| &&& !== <> =>",
       "LEFT_SHIFT ASSIGN RIGHT_SHIFT ASSIGN L_OR OR L_AND AND NOT_EQUAL ASSIGN LESS GREATER "
       "ASSIGN GREATER",
       ""},
      // Integers saturate at 2147483647; leading zeros are decimal.
      {"0 07 2147483647 2147483648 99999999999999999999",
       "NUMBER(0) NUMBER(7) NUMBER(2147483647) NUMBER(2147483647) NUMBER(2147483647)", ""},
      {"-2147483648", "MINUS NUMBER(2147483647)", ""},
      {"0x1F 0X1f 0x7FFFFFFF 0x80000000 0xFFFFFFFF 0x0000000000000001",
       "HEXNUM(31) HEXNUM(31) HEXNUM(2147483647) HEXNUM(2147483647) HEXNUM(2147483647) HEXNUM(1)",
       ""},
      {"0x", "NUMBER(0) IDENTIFIER(x)", ""},
      {"0x1Fg 0xg", "HEXNUM(31) IDENTIFIER(g) NUMBER(0) IDENTIFIER(xg)", ""},
      // Floats.
      {"1.5e-3 .5 1. 1e3 1E+3 2.5E2",
       "FLOAT(0.0015) FLOAT(0.5) FLOAT(1) FLOAT(1000) FLOAT(1000) FLOAT(250)", ""},
      {"1e", "NUMBER(1) IDENTIFIER(e)", ""},
      {"1e+", "NUMBER(1) IDENTIFIER(e) PLUS", ""},
      {"1..2", "FLOAT(1) FLOAT(0.2)", ""},
      {"a.b .5.c", "IDENTIFIER(a) SUBOBJ IDENTIFIER(b) FLOAT(0.5) SUBOBJ IDENTIFIER(c)", ""},
      {"3.4e38 1e39 1e-50", "FLOAT(3.4e+38) FLOAT(inf) FLOAT(0)", ""},
      // Character literals: one byte, unsigned, no escapes, a newline not counted.
      {"'A' ' ' '\"' '\xff'", "NUMBER(65) NUMBER(32) NUMBER(34) NUMBER(255)", ""},
      {"'\n' x", "NUMBER(10) IDENTIFIER(x)", ""},
      {"''",
       "",
       "t.dl(1) : DL Parser Error: found unexpected character: : \"'\"\n"
       "t.dl(1) : DL Parser Error: found unexpected character: : \"'\"\n"},
      {"'ab'",
       "IDENTIFIER(ab)",
       "t.dl(1) : DL Parser Error: found unexpected character: : \"'\"\n"
       "t.dl(1) : DL Parser Error: found unexpected character: : \"'\"\n"},
      // Strings: escapes resolved, newlines kept and counted, comments are text.
      {"\"a\\\"b\"", "STRING(a\"b)", ""},
      {"\"a\nb\" x", "STRING(a\nb)@2 IDENTIFIER(x)@2", ""},
      {"\"\"", "STRING()", ""},
      {"\"\\t\\x41\\101\\q\"", "STRING(\tAeq)", ""},
      {"\"C:\\\\\" x", "STRING(C:\\) IDENTIFIER(x)", ""},
      {"\"line\\\nnext\" y", "STRING(line\nnext)@2 IDENTIFIER(y)@2", ""},
      {"\"a // b /* c\"", "STRING(a // b /* c)", ""},
      {"x \"never closed", "IDENTIFIER(x)", ""},
      {"x \"ends in a backslash\\", "IDENTIFIER(x)", ""},
      // Comments count their newlines; an open one ends with the text.
      {"/* a\n b\n */ x", "IDENTIFIER(x)@3", ""},
      {"/* ** / * **/x /**/y", "IDENTIFIER(x) IDENTIFIER(y)", ""},
      {"x /* never closed\n", "IDENTIFIER(x)", ""},
      {"// c\nx", "IDENTIFIER(x)@2", ""},
      {"a//b /* c\nd", "IDENTIFIER(a) IDENTIFIER(d)@2", ""},
      {"x // no newline at the end", "IDENTIFIER(x)", ""},
      {"*/", "MULTIPLY DIVIDE", ""},
      // Blanks.
      {"\t\v\f\r x\r\ny", "IDENTIFIER(x) IDENTIFIER(y)@2", ""},
      {"", "", ""},
      // Characters outside every token are reported where they stand and skipped.
      {"# $",
       "",
       "t.dl(1) : DL Parser Error: found unexpected character: : \"#\"\n"
       "t.dl(1) : DL Parser Error: found unexpected character: : \"$\"\n"},
      {"a\n@b\\ \x80",
       "IDENTIFIER(a) IDENTIFIER(b)@2",
       "t.dl(2) : DL Parser Error: found unexpected character: : \"@\"\n"
       "t.dl(2) : DL Parser Error: found unexpected character: : \"\\\"\n"
       "t.dl(2) : DL Parser Error: found unexpected character: : \"\x80\"\n"},
      // A statement.
      {"local s = { v = [1, 2.5, \"w\", 'c']; mimic .base; };",
       "LOCAL IDENTIFIER(s) ASSIGN OP_SUBOBJ IDENTIFIER(v) ASSIGN OP_ARRAY NUMBER(1) COMMA "
       "FLOAT(2.5) COMMA STRING(w) COMMA NUMBER(99) CL_ARRAY ENDLINE MIMIC SUBOBJ IDENTIFIER(base) "
       "ENDLINE CL_SUBOBJ ENDLINE",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Lexed lexed = lex(c.text);
    EXPECT_EQ(lexed.tokens, c.tokens);
    EXPECT_EQ(lexed.errors, c.errors);
    // Text and count are checked apart, so a report that is written but not counted, or counted
    // but not written, fails. The row with two single quotes must give 2.
    EXPECT_EQ(lexed.errorCount, lineCount(c.errors));
  }
}

TEST(DlLexer, TraceWritesATokenOrSkippedConstructPerLine) {
  LexTrace trace;
  Lexed lexed = lex("x=/* c\n*/ \"s\\n\" // k\n@");
  EXPECT_EQ(lexed.tokens, "IDENTIFIER(x) ASSIGN STRING(s\n)@2");
  // The trace shows the token text and not the value, so the string, whose value is "s" and a
  // newline, is written with an empty text. What stands inside the block comment gets no line of
  // its own, not even its newline.
  EXPECT_EQ(lexed.errors,
            "Lex IDENTIFIER_TOKEN\t\"x\"\n"
            "Lex ASSIGN_TOKEN\t\"=\"\n"
            "Lex OP_COMMENT2 (ignored)\t\"/*\"\n"
            "Lex \"CL_COMMENT2 (ignored)\" (ignored)\t\"*/\"\n"
            "Lex SPACE_TOKEN (ignored)\t\" \"\n"
            "Lex START_STRING (ignored)\t\"\"\"\n"
            "Lex STRING_TOKEN\t\"\"\n"
            "Lex SPACE_TOKEN (ignored)\t\" \"\n"
            "Lex COMMENT1_TOKEN (ignored)\t\"// k\"\n"
            "Lex NEWLINE (ignored)\t\"\n\"\n"
            "t.dl(3) : DL Parser Error: found unexpected character: : \"@\"\n");
}

TEST(DlLexer, CallerTextIsNeverWritten) {
  // Holds an escape, a character literal, both kinds of comment and an unclosed string, so the
  // text passes through the scanner's different ways of reading.
  const std::string original = "a = \"x\\ty\"; b = 'q' /* c */ 1.5; // d\n\"open";
  std::string text = original;
  // c_str() points into text itself, so a scanner that cut tokens or resolved escapes in place
  // would change text, and the comparison with original would show it.
  Lexed lexed = lex(text.c_str());
  EXPECT_EQ(lexed.tokens,
            "IDENTIFIER(a) ASSIGN STRING(x\ty) ENDLINE IDENTIFIER(b) ASSIGN NUMBER(113) FLOAT(1.5) "
            "ENDLINE");
  EXPECT_EQ(text, original);
}

// A text that ends inside a comment or a string leaves the scanner in the middle of that
// construct. If this were carried over, "x" would be swallowed as comment text and no token would
// come out.
TEST(DlLexer, EveryTextStartsInTheInitialCondition) {
  EXPECT_EQ(lex("/* open").tokens, "");
  EXPECT_EQ(lex("x").tokens, "IDENTIFIER(x)");
  EXPECT_EQ(lex("\"open").tokens, "");
  EXPECT_EQ(lex("y").tokens, "IDENTIFIER(y)");
}

// Walks through the order of calls that an include needs: save the position, set the new one,
// push, read to the end, pop, and put the saved position back.
TEST(DlLexer, PushedTextRunsToItsEndAndTheOneBelowResumesAfterItsLastToken) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  DlSemanticValue value{};
  dlLexSetPosition({kFile, 1});
  ASSERT_TRUE(dlLexPushText("include \"in.dl\";x\n;"));
  EXPECT_EQ(dlLexDepth(), 1u);
  EXPECT_EQ(DLlex(&value), INCLUDE_TOKEN);
  EXPECT_EQ(DLlex(&value), STRING_TOKEN);
  EXPECT_EQ(DLlex(&value), ENDLINE_TOKEN);

  // The included text, under its own name, ends inside a comment.
  QoSourcePos resume = dlLexPosition();
  dlLexSetPosition({QoSymbol("in.dl"), 1});
  ASSERT_TRUE(dlLexPushText("y\n/* open"));
  EXPECT_EQ(dlLexDepth(), 2u);
  EXPECT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  EXPECT_STREQ(value.symbol.text(), "y");
  EXPECT_EQ(value.pos.mFile, QoSymbol("in.dl"));
  EXPECT_EQ(DLlex(&value), 0);
  // The end is stable: a second call gives 0 again and does not run on into the text below, which
  // still holds "x".
  EXPECT_EQ(DLlex(&value), 0);
  // The newline after y was counted although the comment that follows it never closes.
  EXPECT_EQ(dlLexPosition().mLine, 2u);
  dlLexPop();
  dlLexSetPosition(resume);

  EXPECT_EQ(dlLexDepth(), 1u);
  EXPECT_EQ(dlLexNextChar(), 'x');
  // The last token belonged to the popped text, so there is no token text until the lower text is
  // read again.
  EXPECT_STREQ(dlLexTokenText(), "");
  EXPECT_EQ(readTokens(), "IDENTIFIER(x) ENDLINE@2");
  dlLexPop();
  EXPECT_EQ(dlLexDepth(), 0u);
  EXPECT_EQ(capture.text(), "");
}

// Calls on an empty stack are allowed and change nothing: the end code, a NUL, an empty token
// text, and a pop that leaves the depth at 0 instead of wrapping below it.
TEST(DlLexer, WithoutATextTheScannerIsAtTheEnd) {
  DlSemanticValue value{};
  EXPECT_EQ(dlLexDepth(), 0u);
  EXPECT_EQ(DLlex(&value), 0);
  EXPECT_EQ(dlLexNextChar(), '\0');
  EXPECT_STREQ(dlLexTokenText(), "");
  dlLexPop();
  EXPECT_EQ(dlLexDepth(), 0u);
}

// Looking at the next byte does not consume it: the ";" seen after x is still returned as a token
// by the call that follows. At the end of the text the byte is NUL.
TEST(DlLexer, NextCharIsTheByteAfterTheLastToken) {
  DlSemanticValue value{};
  ASSERT_TRUE(dlLexPushText("x;\n"));
  EXPECT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  EXPECT_EQ(dlLexNextChar(), ';');
  EXPECT_EQ(DLlex(&value), ENDLINE_TOKEN);
  EXPECT_EQ(dlLexNextChar(), '\n');
  EXPECT_EQ(DLlex(&value), 0);
  EXPECT_EQ(dlLexNextChar(), '\0');
  dlLexPop();
}

TEST(DlLexer, LinesCountPastSixteenBits) {
  // 65535 is the largest line that sixteen bits hold. The newline leads to 65536, which would come
  // out as 0 if the line were narrowed anywhere on its way into the token.
  dlLexSetPosition({kFile, 65535});
  ASSERT_TRUE(dlLexPushText("a\nb"));
  DlSemanticValue value{};
  EXPECT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  EXPECT_EQ(value.pos.mLine, 65535u);
  EXPECT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  EXPECT_EQ(value.pos.mLine, 65536u);
  EXPECT_EQ(DLlex(&value), 0);
  EXPECT_EQ(dlLexPosition().mLine, 65536u);
  dlLexPop();
}

TEST(DlLexer, BufferIsTakenOnlyWithTwoTrailingNulsAndEndsAtItsFirstNul) {
  struct Case {
    const char* name;
    const char* bytes;
    u32 size;
    bool taken;
    const char* tokens;
  };
  // size counts the bytes offered and leaves out the literal's own terminator. "a b" with two NULs
  // is 5, with one NUL 4, and the latter is refused although a further NUL follows in memory. Two
  // bytes are the least that can be taken, and they make an empty text.
  const Case cases[] = {
      {"two NULs", "a b\0\0", 5, true, "IDENTIFIER(a) IDENTIFIER(b)"},
      {"one NUL", "a b\0", 4, false, ""},
      {"NUL before the last byte only", "a\0b", 3, false, ""},
      {"only the two NULs", "\0\0", 2, true, ""},
      {"too short", "\0", 1, false, ""},
      {"inner NUL ends the text", "a\0b\0\0", 5, true, "IDENTIFIER(a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dlLexSetPosition({kFile, 1});
    ASSERT_EQ(dlLexPushBuffer(c.bytes, c.size), c.taken);
    // A refused buffer leaves the stack as it was, so there is nothing to pop for it.
    EXPECT_EQ(dlLexDepth(), c.taken ? 1u : 0u);
    if (c.taken) {
      EXPECT_EQ(readTokens(), c.tokens);
      dlLexPop();
    }
  }
  // The size 2 would be acceptable by itself, so it is the null pointer that is refused here.
  EXPECT_FALSE(dlLexPushBuffer(nullptr, 2));
}

TEST(DlLexer, NullTextIsEmpty) {
  // lex() also expects the push to succeed, so null counts as a pushed empty text and not as a
  // refusal.
  EXPECT_EQ(lex(nullptr).tokens, "");
}

// The virtual size of this process in bytes.
u64 virtualSize() {
  unsigned long pages = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm != nullptr) {
    if (std::fscanf(statm, "%lu", &pages) != 1) {
      pages = 0;
    }
    std::fclose(statm);
  }
  return static_cast<u64>(pages) * static_cast<u64>(sysconf(_SC_PAGESIZE));
}

TEST(DlLexerDeathTest, ScannerOutOfMemoryEndsTheProgramWithCode2) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // GTEST_SKIP returns from the test, so nothing below it runs in a sanitizer build.
  GTEST_SKIP() << "the sanitizer's allocator aborts with its own report when the limited "
                  "address space runs out, instead of returning null to the scanner";
#endif
  // 64 MiB of text against 16 MiB of headroom: the limit leaves room for small allocations but not
  // for a second copy of the text.
  constexpr size_t kTextSize = 64u << 20;
  // The block runs in a child process, so the address space limit ends with it and does not reach
  // the other tests. The text is mapped before the limit is set, because afterwards it would not
  // fit either. memset stops one byte short, and the fresh anonymous page supplies the closing
  // NUL.
  EXPECT_EXIT(
      {
        void* text = mmap(nullptr, kTextSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        std::memset(text, 'a', kTextSize - 1);
        // Room for everything the process has, but not for the scanner's copy.
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = virtualSize() + (16u << 20);
        setrlimit(RLIMIT_AS, &limit);
        dlLexPushText(static_cast<const char*>(text));
      },
      testing::ExitedWithCode(2), "^out of dynamic memory in DL_scan_bytes\\(\\)\n$");
}

}  // namespace
