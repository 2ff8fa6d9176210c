#include "libs/runtime/qou_escape.h"

#include <climits>
#include <cstdlib>

namespace {

// The byte a letter escape stands for; any other character stands for itself.
char letterEscape(char c) {
  switch (c) {
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return c;
  }
}

// Reads a number in base at text like strtol and returns its low byte; *end is set past
// the last character used. The value is cut to the 32-bit range first, as a 32-bit long
// would saturate, so that the byte does not depend on the width of long.
char numberEscape(const char* text, int base, const char** end) {
  char* stop = nullptr;
  long value = std::strtol(text, &stop, base);
  *end = stop;
  if (value > INT_MAX) {
    value = INT_MAX;
  } else if (value < INT_MIN) {
    value = INT_MIN;
  }
  return static_cast<char>(static_cast<u8>(value & 0xFF));
}

}  // namespace

void qouUnescape(char* text) {
  if (text == nullptr) {
    return;
  }
  char* out = text;
  const char* in = text;
  while (*in != 0) {
    if (*in != '\\') {
      *out++ = *in++;
      continue;
    }
    char c = *++in;
    if (c == 0) {
      break;
    }
    if (c == 'o' || c == 'x') {
      *out++ = numberEscape(in + 1, c == 'o' ? 8 : 16, &in);
    } else if (c >= '0' && c <= '9') {
      *out++ = numberEscape(in, 10, &in);
    } else {
      *out++ = letterEscape(c);
      ++in;
    }
  }
  *out = 0;
}
