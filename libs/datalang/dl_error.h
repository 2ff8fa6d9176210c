// The error reports of DL parsing. Each reporter writes one report to qoErr and adds one
// to the process-wide error count, which the parse entry points reset and return:
//
//   <file>(<line>) : DL Parser Error: <message>: "<detail>"\n
//
// or, without a detail, the message and "\n". The message is written as given, so one
// that ends in ": " or "\n" is still followed by the detail's ": \"".
//
//   dlParseErrorText(pos, "mimic identifier not found", "x");
//   // a.dl(4) : DL Parser Error: mimic identifier not found: "x"
#pragma once

#include "libs/qof/src/qo_source_pos.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_types.h"

u32 dlErrorCount();
void dlSetErrorCount(u32 count);

// At the scanner's current file and line, with the text of the last token matched as
// the detail (dl_lexer.h).
void dlScanError(const char* message);

void dlParseError(const QoSourcePos& at, const char* message);
void dlParseErrorText(const QoSourcePos& at, const char* message, const char* detail);
// The detail is the number in decimal.
void dlParseErrorNumber(const QoSourcePos& at, const char* message, i32 detail);

// The detail is whatever qoErr writes for it (an identifier prints as its text).
template <typename Printable>
void dlParseErrorWith(const QoSourcePos& at, const char* message, const Printable& detail);

// The pieces every report is made of.
void dlWriteErrorHead(const QoSourcePos& at, const char* message);
void dlCountError();

template <typename Printable>
void dlParseErrorWith(const QoSourcePos& at, const char* message, const Printable& detail) {
  dlWriteErrorHead(at, message);
  qoErr << ": \"" << detail << "\"\n";
  dlCountError();
}
