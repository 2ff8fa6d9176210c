// Percent coding of URL texts.
//
// Two encoders for two jobs. wbsPercentEncode is the lenient form the server's logs and
// dumps use: printable ASCII (the blank and '%' included) is copied and only other bytes
// become "%XX", so its output is NOT a valid URL part. Anything written into a URL -
// Location headers, hrefs, query strings - goes through wbsUrlEncodeComponent (RFC 3986:
// every byte but the unreserved A-Z a-z 0-9 '-' '.' '_' '~' becomes "%XX") or, for a
// path whose '/' separators stay, wbsUrlEncodePath.
//
//   QoCbuf href;
//   href << "/bot/";
//   wbsUrlEncodeComponent(href, serial);   // appends; "a b&c" gives "a%20b%26c"
//
// All functions are reentrant and write only into the caller's stream or buffer.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;
class QoCbuf;

// Clears out, then writes text with every byte outside 32 to 126 as '%' and two
// upper-case hexadecimal digits. Null text leaves out empty.
void wbsPercentEncode(QoStream& out, const char* text);

// Appends text with every byte but the unreserved ones as "%XX".
void wbsUrlEncodeComponent(QoStream& out, const char* text);
// As wbsUrlEncodeComponent, but '/' is kept.
void wbsUrlEncodePath(QoStream& out, const char* text);

// Appends the percent-decoded form of length bytes of text to out and returns the
// number of bytes appended. A '%' and the two bytes after it become the byte those two
// give as hexadecimal: a byte that is not a hexadecimal digit ends the number, and no
// digit gives 0, so "%4g" gives byte 4 and "%zz" byte 0. A '%' with fewer than two bytes
// left converts those there are ("%" at the end gives 0, "%4" gives 4). '+' stays '+'.
// Decoded bytes may be 0 or control bytes: callers that cannot take them refuse them.
u32 wbsPercentDecode(QoCbuf& out, const char* text, u32 length);
