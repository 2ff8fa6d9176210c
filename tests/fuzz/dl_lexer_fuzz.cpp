// libFuzzer target of the DL scanner. Each input is scanned as one text, with a second
// text (the input's tail) pushed in after a number of tokens that the first byte picks,
// the way an include is read. Whatever the bytes, the scanner must return only the
// grammar's codes, never lower the line, give identifiers that look like identifiers,
// come back to the outer text, and leave the caller's text as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

const QoSymbol kOuterFile("fuzz.dl");
const QoSymbol kInnerFile("inner.dl");

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool isIdentifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

u32 newlines(const char* text) {
  u32 count = 0;
  for (; *text != 0; ++text) {
    count += *text == '\n' ? 1 : 0;
  }
  return count;
}

// Scans the top text: until its end, or until limit tokens when limit is not negative.
void scan(QoSymbol file, u32 lastLine, long limit) {
  DlSemanticValue value{};
  u32 line = dlLexPosition().mLine;
  for (long count = 0; limit < 0 || count < limit; ++count) {
    int code = DLlex(&value);
    if (code == 0) {
      return;
    }
    check(code >= DL_FIRST_TOKEN && code < DL_TOKEN_LIMIT);
    check(value.pos.mFile == file);
    check(value.pos.mLine >= line && value.pos.mLine <= lastLine);
    line = value.pos.mLine;
    if (code == IDENTIFIER_TOKEN) {
      check(isIdentifierStart(value.symbol.text()[0]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The reports and the trace only fill the stream's tail.
  qoErr.removeSink(qoStderrSink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const u8 control = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string original = text;
  const char* inner = text.c_str() + text.size() / 2;
  if (control & 1) {
    DL_LEX.enableIfNamed(QoSymbol("DL_LEX"));
  }

  dlLexSetPosition({kOuterFile, 1});
  check(dlLexPushText(text.c_str()));
  scan(kOuterFile, 1 + newlines(text.c_str()), control >> 1);

  QoSourcePos resume = dlLexPosition();
  dlLexSetPosition({kInnerFile, 1});
  check(dlLexPushText(inner));
  check(dlLexDepth() == 2);
  scan(kInnerFile, 1 + newlines(inner), -1);
  dlLexPop();
  check(dlLexDepth() == 1);

  dlLexSetPosition(resume);
  scan(kOuterFile, 1 + newlines(text.c_str()), -1);
  dlLexPop();
  check(dlLexDepth() == 0);

  DL_LEX.disableIfNamed(QoSymbol("DL_LEX"));
  check(text == original);
  return 0;
}
