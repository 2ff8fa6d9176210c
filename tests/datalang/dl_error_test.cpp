/*
 * Runs the parse-error reporters with qoErr captured and compares the exact text written and the
 * shared error count. The first test hands each reporter a source position; the second lets the
 * scanner supply position and token, so text has to be pushed and read before the report.
 */
#include "libs/datalang/dl_error.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "libs/datalang/dl_lexer.h"
#include "runtime/qo_capture_sink.h"

namespace {

TEST(DlError, EveryReporterWritesOneReportAndCountsOne) {
  const QoSourcePos at{QoSymbol("a.dl"), 4};
  struct Case {
    const char* name;
    void (*report)(const QoSourcePos& at);
    const char* text;
  };
  // A value is quoted after the message and a second colon; without one the line ends at the
  // message. An empty file name prints nothing before the line number, hence "(0) : ".
  const Case cases[] = {
      {"with a text",
       [](const QoSourcePos& at) { dlParseErrorText(at, "mimic identifier not found", ".base"); },
       "a.dl(4) : DL Parser Error: mimic identifier not found: \".base\"\n"},
      {"bare", [](const QoSourcePos& at) { dlParseError(at, "divide by zero"); },
       "a.dl(4) : DL Parser Error: divide by zero\n"},
      {"with a number",
       [](const QoSourcePos& at) {
         dlParseErrorNumber(at, "array index must be greater than zero. Got value: ", -3);
       },
       "a.dl(4) : DL Parser Error: array index must be greater than zero. Got value: : \"-3\"\n"},
      {"with the smallest number", [](const QoSourcePos& at) { dlParseErrorNumber(at, "n", INT_MIN); },
       "a.dl(4) : DL Parser Error: n: \"-2147483648\"\n"},
      {"with a printable value",
       [](const QoSourcePos& at) { dlParseErrorWith(at, "identifier is not a string type", QoSymbol("x.y")); },
       "a.dl(4) : DL Parser Error: identifier is not a string type: \"x.y\"\n"},
      {"with a message that ends its own line",
       [](const QoSourcePos& at) { dlParseErrorText(at, "Warning: recursively including \"a.dl\", ignored.\n", ";"); },
       "a.dl(4) : DL Parser Error: Warning: recursively including \"a.dl\", ignored.\n: \";\"\n"},
      {"without a file", [](const QoSourcePos&) { dlParseError({QoSymbol(), 0}, "syntax error"); },
       "(0) : DL Parser Error: syntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    // Starting from 5 rather than 0 tells adding one apart from setting the count to 1.
    dlSetErrorCount(5);
    c.report(at);
    EXPECT_EQ(capture.text(), c.text);
    EXPECT_EQ(dlErrorCount(), 6u);
  }
}

TEST(DlError, ScannerReportTakesTheScannerPositionAndTokenText) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  dlSetErrorCount(0);
  dlLexSetPosition({QoSymbol("cfg/b.dl"), 1});
  ASSERT_TRUE(dlLexPushText("x\n\n  y"));
  DlSemanticValue value{};
  ASSERT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  ASSERT_EQ(DLlex(&value), IDENTIFIER_TOKEN);
  dlScanError("syntax error");
  dlLexPop();
  EXPECT_EQ(capture.text(), "cfg/b.dl(3) : DL Parser Error: syntax error: \"y\"\n");
  EXPECT_EQ(dlErrorCount(), 1u);
}

}  // namespace
