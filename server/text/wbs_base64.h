// Base64 (RFC 4648, standard alphabet, '=' padding) for HTTP: the request parser decodes
// the Authorization value with it.
//
//   QoCbuf bytes;
//   if (!wbsBase64Decode(bytes, "dXNlcjpwYXNz")) { ... }   // bytes holds "user:pass"
//
// Reentrant; the results go into the caller's stream.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// Clears out, then writes the base64 text of length bytes of data (length 0: the bytes
// up to data's terminator). A last group of one or two bytes gives two or three
// characters and "==" or "=". Null data leaves out empty.
void wbsBase64Encode(QoStream& out, const u8* data, u32 length);

// Clears out, then writes the bytes of text, read up to its first '=' or its end: each
// group of four characters gives three bytes, a last group of two or three gives one or
// two, a single last character none. A character outside the alphabet (blanks, line
// ends and bytes 128 to 255 included) stops the decoding with false; the groups decoded
// before it stay in out. Null text gives true and an empty out.
bool wbsBase64Decode(QoStream& out, const char* text);
