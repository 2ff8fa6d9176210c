#include "libs/runtime/qou_escape.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "libs/runtime/qo_cbuf.h"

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

// The escape of byte b ("" when b stands for itself); *isDecimal tells whether it is a
// decimal escape, which a following digit would run into.
const char* escapeOf(u8 b, bool escapeSpace, bool afterDecimal, char* decimal, bool* isDecimal) {
  *isDecimal = false;
  switch (b) {
    case 7: return "\\a";
    case 8: return "\\b";
    case 9: return "\\t";
    case 10: return "\\n";
    case 11: return "\\v";
    case 12: return "\\f";
    case 13: return "\\r";
    case ' ': return escapeSpace ? "\\ " : "";
    case '"': return "\\\"";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: break;
  }
  bool plain = b >= 32 && b <= 126 && !(afterDecimal && b >= '0' && b <= '9');
  if (plain) {
    return "";
  }
  *isDecimal = true;
  decimal[0] = '\\';
  u32 n = 1;
  if (b >= 100) {
    decimal[n++] = static_cast<char>('0' + b / 100);
  }
  if (b >= 10) {
    decimal[n++] = static_cast<char>('0' + b / 10 % 10);
  }
  decimal[n++] = static_cast<char>('0' + b % 10);
  decimal[n] = 0;
  return decimal;
}

// Empties out without leaving old bytes behind its new end, so that its text stays
// terminated whatever is appended later.
void empty(QoCbuf& out) {
  std::memset(out.data(), 0, out.cursor());
  out.setLength(0);
}

// A buffer that was shortened with setLength still holds its old text behind the
// cursor: the escape's own terminator keeps that tail out of the result.
void terminate(QoCbuf& out) {
  out.reserve(out.cursor());
  out.data()[out.cursor()] = 0;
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

const char* qouEscape(QoCbuf& out, const char* text, bool escapeSpace) {
  if (text == nullptr) {
    return nullptr;
  }
  u32 length = static_cast<u32>(std::strlen(text));
  out.reserve(2 * length);
  empty(out);
  const char* run = text;  // start of the bytes that stand for themselves
  bool afterDecimal = false;
  char decimal[8];
  for (const char* at = text; *at != 0; ++at) {
    bool isDecimal;
    const char* escape = escapeOf(static_cast<u8>(*at), escapeSpace, afterDecimal, decimal, &isDecimal);
    afterDecimal = isDecimal;
    if (*escape == 0) {
      continue;
    }
    out.write(run, static_cast<u32>(at - run));
    out.write(escape, static_cast<u32>(std::strlen(escape)));
    run = at + 1;
  }
  out.write(run, static_cast<u32>(text + length - run));
  terminate(out);
  return out.data();
}

const char* qouEscaped(const char* text, bool escapeSpace) {
  // One buffer per thread: the DL writer and the regular-expression dump share it, and
  // the dump may run on a worker thread.
  static thread_local QoCbuf buffer;
  return qouEscape(buffer, text, escapeSpace);
}
