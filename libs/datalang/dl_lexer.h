// The scanner of DL text: it cuts a text into the tokens of dl_tokens.h, stamps each with
// the current file and line, counts lines, skips blanks and comments, resolves string
// escapes and converts numbers. A character that starts no token is reported through
// dlScanError (dl_error.h), counted, and skipped.
//
// The scanner works on a stack of texts: the text on top is scanned, and the one below
// resumes, where it stopped, once the top one is popped (this is how an included text
// is read in the middle of another). Each text is scanned from a private copy, so the
// caller's text is never written and may be released as soon as it is pushed.
//
//   dlLexSetPosition({QoSymbol("a.dl"), 1});
//   dlLexPushText(text);
//   DlSemanticValue value;
//   while (int code = DLlex(&value)) { ... }
//   dlLexPop();
//
// While the debug token DL_LEX is on, every token and every skipped construct writes a
// line "Lex <name>\t\"<text>\"\n" to qoErr.
//
// The scanner's state is process-wide: one scan at a time, on one thread. Its internal
// failures (out of memory in its buffers and the like) write their message to standard
// error and end the program with exit code 2.
#pragma once

#include "libs/datalang/dl_tokens.h"
#include "libs/qof/src/qo_source_pos.h"
#include "libs/runtime/qo_types.h"

// The next token's code, 0 at the end of the top text (and with no text pushed); fills
// value as dl_tokens.h says. After the end, every call returns 0 again until a pop.
int DLlex(DlSemanticValue* value);

// Pushes the bytes of text up to its first NUL (null: an empty text) as the text to
// scan, from the initial condition. False, pushing nothing, for a text of 2 GiB or more.
bool dlLexPushText(const char* text);
// As dlLexPushText for a buffer of size bytes whose last two bytes are NULs; false,
// pushing nothing, when they are not (or size is below 2). The text ends at its first NUL.
bool dlLexPushBuffer(const char* base, u32 size);
// Drops the top text; the one below resumes where it stopped, outside any comment or
// string. Nothing when no text is pushed. The file and line are the caller's to restore.
void dlLexPop();
// The number of texts pushed.
u32 dlLexDepth();

// The current file and line: the position of the next token. The line goes up by one
// at every newline the scanner passes outside character literals.
QoSourcePos dlLexPosition();
void dlLexSetPosition(QoSourcePos pos);

// The text of the last token matched (empty for a string, whose text is in its symbol,
// and at the end); valid until the next DLlex or push or pop.
const char* dlLexTokenText();
// The byte just after the last token matched (the scan itself may be past the blanks
// there), or the first one of a text just pushed or resumed by a pop; 0 at the end and
// with no text.
char dlLexNextChar();
