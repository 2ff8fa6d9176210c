// Backslash escapes, as the DL text and the access log write them.
//
// qouEscape writes a text so that every byte survives a round trip through qouUnescape
// and the result is printable ASCII: the C letter escapes for 7 to 13 ("\a", "\b", "\t",
// "\n", "\v", "\f", "\r"), "\"", "\'" and "\\", optionally "\ " for a blank, and a
// backslash with the byte's decimal value for every other byte outside 32..126 (byte 1
// becomes "\1", byte 233 "\233"). A decimal escape takes in every digit that follows it
// when read, so a digit right after a decimal escape is written as a decimal escape too
// (byte 233 and then '2' give "\233\50"); texts written without that rule read the same.
//
// qouUnescape reads escapes in place: the letters above, "\o" and an octal number, "\x"
// and a hexadecimal number, a backslash and a decimal number, and a backslash before any
// other character for that character.
//
//   QoCbuf line;
//   qouEscape(line, name, false);   // line holds the escaped text
#pragma once

#include "libs/runtime/qo_types.h"

class QoCbuf;

// Replaces every escape of text by its byte, in place (the text never grows). A number
// is read like strtol in its base (leading blanks and a sign allowed, "0x" for hex),
// cut to the 32-bit range and taken modulo 256; "\o" or "\x" without digits gives a 0
// byte. A backslash at the very end is dropped. Null or empty text is left alone.
void qouUnescape(char* text);

// Empties out and writes the escape of text into it (blanks as "\ " when escapeSpace);
// returns out's text. Null text gives null and leaves out untouched.
const char* qouEscape(QoCbuf& out, const char* text, bool escapeSpace);

// As qouEscape into a buffer of the calling thread; the result stays valid until that
// thread's next call. Null text gives null.
const char* qouEscaped(const char* text, bool escapeSpace);
