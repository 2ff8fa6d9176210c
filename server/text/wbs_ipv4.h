// IPv4 addresses as the server configuration gives them (banned addresses) and as the
// logs and pages write them. An address is a u32 whose most significant byte is the
// first number of the dotted form: 192.168.0.1 is 0xC0A80001.
//
//   u32 address = wbsParseIPv4("192.168.0.1");
//   qoErr << WbsIPv4{address} << "\n";          // 192.168.0.1
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// The address of a dotted-decimal text, or 0 for null, for a text with any character
// other than digits and '.', or for a part above 255. Empty parts are skipped and each
// part is shifted in from the right (address × 256 + part), so a text of fewer or more
// than four parts gives what the shifting leaves ("10.1" gives 0x0A01): a caller that
// needs the usual form checks for four parts.
u32 wbsParseIPv4(const char* text);

// An address to write in dotted decimal, most significant byte first.
struct WbsIPv4 {
  u32 address;
};

QoStream& operator<<(QoStream& stream, WbsIPv4 address);
