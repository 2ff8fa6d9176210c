#include "libs/runtime/qou_text.h"

#include <cstring>

namespace {

u8 lowerByte(char c) {
  u8 b = static_cast<u8>(c);
  return (b >= 'A' && b <= 'Z') ? static_cast<u8>(b + ('a' - 'A')) : b;
}

}  // namespace

void qouToLower(char* text) {
  if (text == nullptr) {
    return;
  }
  for (; *text != 0; ++text) {
    *text = static_cast<char>(lowerByte(*text));
  }
}

i32 qouStrCaseCmp(const char* a, const char* b) {
  a = a == nullptr ? "" : a;
  b = b == nullptr ? "" : b;
  for (;; ++a, ++b) {
    u8 x = lowerByte(*a);
    u8 y = lowerByte(*b);
    if (x != y) {
      return x < y ? -1 : 1;
    }
    if (x == 0) {
      return 0;
    }
  }
}

bool qouStrEqual(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return std::strcmp(a, b) == 0;
}
