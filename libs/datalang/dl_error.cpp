/*
 * Writes DL parse errors to qoErr and counts them in one process-wide counter, with number and
 * scanner reports turned into text reports first.
 */
#include "libs/datalang/dl_error.h"

#include <charconv>

#include "libs/datalang/dl_lexer.h"

namespace {

u32 errorCount = 0;

}  // namespace

u32 dlErrorCount() {
  return errorCount;
}

void dlSetErrorCount(u32 count) {
  errorCount = count;
}

void dlWriteErrorHead(const QoSourcePos& at, const char* message) {
  qoErr << at << "DL Parser Error: " << message;
}

void dlCountError() {
  ++errorCount;
}

void dlScanError(const char* message) {
  dlParseErrorText(dlLexPosition(), message, dlLexTokenText());
}

void dlParseError(const QoSourcePos& at, const char* message) {
  dlWriteErrorHead(at, message);
  qoErr << "\n";
  dlCountError();
}

void dlParseErrorText(const QoSourcePos& at, const char* message, const char* detail) {
  dlParseErrorWith(at, message, detail);
}

void dlParseErrorNumber(const QoSourcePos& at, const char* message, i32 detail) {
  // The longest i32, -2147483648, takes 11 characters. One byte is kept back for the terminator,
  // which std::to_chars does not write.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof(digits) - 1, detail).ptr;
  *end = '\0';
  dlParseErrorText(at, message, digits);
}
