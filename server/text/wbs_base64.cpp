#include "server/text/wbs_base64.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of c, or -1 for a character outside the alphabet.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  return c == '/' ? 63 : -1;
}

// Writes the first count + 1 characters of the four that carry bytes (count 1 to 3).
void writeGroup(QoStream& out, const u8* bytes, u32 count) {
  u32 bits = static_cast<u32>(bytes[0]) << 16;
  bits |= count > 1 ? static_cast<u32>(bytes[1]) << 8 : 0;
  bits |= count > 2 ? bytes[2] : 0;
  char text[4] = {kAlphabet[(bits >> 18) & 63], kAlphabet[(bits >> 12) & 63], kAlphabet[(bits >> 6) & 63],
                  kAlphabet[bits & 63]};
  out.write(text, count + 1);
}

}  // namespace

void wbsBase64Encode(QoStream& out, const u8* data, u32 length) {
  out.clear();
  if (data == nullptr) {
    return;
  }
  if (length == 0) {
    length = static_cast<u32>(std::strlen(reinterpret_cast<const char*>(data)));
  }
  u32 at = 0;
  for (; at + 3 <= length; at += 3) {
    writeGroup(out, data + at, 3);
  }
  u32 left = length - at;
  if (left > 0) {
    writeGroup(out, data + at, left);
    out.write("==", 3 - left);
  }
}

bool wbsBase64Decode(QoStream& out, const char* text) {
  out.clear();
  if (text == nullptr) {
    return true;
  }
  u32 bits = 0;
  u32 count = 0;
  for (; *text != 0 && *text != '='; ++text) {
    int value = sextet(*text);
    if (value < 0) {
      return false;
    }
    bits = (bits << 6) | static_cast<u32>(value);
    if (++count == 4) {
      const u8 bytes[3] = {static_cast<u8>(bits >> 16), static_cast<u8>(bits >> 8), static_cast<u8>(bits)};
      out.write(bytes, 3);
      bits = 0;
      count = 0;
    }
  }
  if (count >= 2) {
    bits <<= 6 * (4 - count);
    const u8 bytes[2] = {static_cast<u8>(bits >> 16), static_cast<u8>(bits >> 8)};
    out.write(bytes, count - 1);
  }
  return true;
}
