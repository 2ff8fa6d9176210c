// QoTokenizer: a QoCbuf that splits its own text into tokens in place.
//
// Load the text by writing to it like any QoCbuf, then take tokens one by one. Each
// delimiter is overwritten with NUL, so a token is a pointer into the tokenizer's own
// buffer, valid until the tokenizer changes or dies.
//
//   QoTokenizer tokens("a, b,,c");
//   while (const char* token = tokens.next(",", " ", nullptr)) { ... }  // a, b, "", c
//
// A text that ends in a delimiter gives one final empty token, except when that
// delimiter is also a skip character ("a b " split at blanks gives a and b).
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"

class QoTokenizer : public QoCbuf {
 public:
  QoTokenizer() = default;
  explicit QoTokenizer(const char* text) : QoCbuf(text) {}

  // The next token: up to a character of delimiters, outside quoted stretches (a
  // character of quotes opens one that runs to the next same character, "\\" taking
  // the next character along); leading skip characters are passed over and trailing
  // ones removed, as is one pair of surrounding quotes. skip and quotes may be null.
  // Returns "" for a final empty token and null at the end.
  const char* next(const char* delimiters, const char* skip, const char* quotes);
  // As next with the one delimiter character and no skip set; a delimiter at the end
  // always gives a final empty token.
  const char* nextUntil(char delimiter, const char* quotes);
  // Removes trailing skip characters (never the first) and then one pair of
  // surrounding quotes: the first quote character that is both the first and the last
  // character. Null gives null.
  static char* trim(char* token, const char* skip, const char* quotes);

 private:
  const char* scan(const char* delimiters, const char* skip, const char* quotes, bool alwaysPending);

  u32 mPosition = 0;
  u8 mPending = 0;
};
