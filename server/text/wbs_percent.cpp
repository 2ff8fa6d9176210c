#include "server/text/wbs_percent.h"

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_stream.h"

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void writeEscaped(QoStream& out, u8 byte) {
  const char escape[3] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 15]};
  out.write(escape, 3);
}

bool isUnreserved(u8 c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Writes the bytes of text that keep(byte) accepts as they are, in runs, and every
// other byte escaped.
template <typename Keep>
void encode(QoStream& out, const char* text, Keep keep) {
  if (text == nullptr) {
    return;
  }
  const char* run = text;
  for (const char* at = text;; ++at) {
    u8 c = static_cast<u8>(*at);
    if (c != 0 && keep(c)) {
      continue;
    }
    if (at > run) {
      out.write(run, static_cast<u32>(at - run));
    }
    if (c == 0) {
      return;
    }
    writeEscaped(out, c);
    run = at + 1;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

void wbsPercentEncode(QoStream& out, const char* text) {
  out.clear();
  encode(out, text, [](u8 c) { return c >= 32 && c <= 126; });
}

void wbsUrlEncodeComponent(QoStream& out, const char* text) {
  encode(out, text, isUnreserved);
}

void wbsUrlEncodePath(QoStream& out, const char* text) {
  encode(out, text, [](u8 c) { return c == '/' || isUnreserved(c); });
}

u32 wbsPercentDecode(QoCbuf& out, const char* text, u32 length) {
  u32 start = out.cursor();
  u32 at = 0;
  while (at < length) {
    const char* run = text + at;
    while (at < length && text[at] != '%') {
      ++at;
    }
    if (text + at > run) {
      out.write(run, static_cast<u32>(text + at - run));
    }
    if (at >= length) {
      break;
    }
    ++at;  // the '%'
    u32 value = 0;
    bool inNumber = true;
    for (u32 digit = 0; digit < 2 && at < length; ++digit, ++at) {
      int v = hexValue(text[at]);
      inNumber = inNumber && v >= 0;
      if (inNumber) {
        value = value * 16 + static_cast<u32>(v);
      }
    }
    char byte = static_cast<char>(value);
    out.write(&byte, 1);
  }
  return out.cursor() - start;
}
