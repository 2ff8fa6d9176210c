/*
 * Turns numbers into text and applies format requests to a stream. Integer digits are produced
 * from the last to the first in a local buffer, then copied to the caller's, and the length is
 * returned. Fixed-point values are first scaled to an exactly rounded integer so that the same
 * digit writer can serve them, with snprintf as the fallback. The first << operator changes the
 * stream's format state in place or forwards to a stream method; the second uses it to lay out a
 * readable dump of a state.
 */
#include "libs/runtime/qo_stream_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "libs/runtime/qo_stream.h"

namespace {

// Two decimal digits per table entry halves the divisions of the decimal writers.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr char kHexDigits[] = "0123456789abcdef";

// Decimal digits of value, written backwards so that end is one past the last digit.
char* decimalBackwards(char* end, u64 value) {
  // 12345 writes "45", then "23", and leaves 1 for the single-digit case below.
  while (value >= 100) {
    const char* pair = &kDigitPairs[(value % 100) * 2];
    value /= 100;
    *--end = pair[1];
    *--end = pair[0];
  }
  if (value >= 10) {
    const char* pair = &kDigitPairs[value * 2];
    *--end = pair[1];
    *--end = pair[0];
    return end;
  }
  *--end = static_cast<char>('0' + value);
  return end;
}

// No NUL is added, so callers must rely on the returned length.
u32 copyOut(char* out, const char* from, const char* end) {
  u32 length = static_cast<u32>(end - from);
  std::memcpy(out, from, length);
  return length;
}

// value is the magnitude; the sign is passed separately because the most negative integer has no
// positive counterpart in its own type.
u32 decimal(char* out, u64 value, bool negative) {
  char digits[QO_NUMBER_TEXT_MAX];
  char* end = digits + sizeof(digits);
  char* from = decimalBackwards(end, value);
  if (negative) {
    *--from = '-';
  }
  return copyOut(out, from, end);
}

// Hexadecimal digits of value; at least minDigits of them (leading zeros).
char* hexBackwards(char* end, u64 value, u32 minDigits) {
  u32 written = 0;
  // Testing at the end makes zero produce one digit.
  do {
    *--end = kHexDigits[value & 15];
    value >>= 4;
    ++written;
  } while (value != 0 || written < minDigits);
  return end;
}

u32 hex(char* out, u64 value) {
  char digits[QO_NUMBER_TEXT_MAX];
  char* end = digits + sizeof(digits);
  u32 low = static_cast<u32>(value);
  u32 high = static_cast<u32>(value >> 32);
  // When the high half is in use, the low half must keep its leading zeros: 0x100000002 is built
  // from "00000002" and "1", and would otherwise read 0x12.
  char* from = high == 0 ? hexBackwards(end, low, 1) : hexBackwards(hexBackwards(end, low, 8), high, 1);
  *--from = 'x';
  *--from = '0';
  return copyOut(out, from, end);
}

// Indexed by the precision, which must be 0 to 9; qoFormatFixed clamps it before use.
constexpr u64 kPowersOfTen[] = {1,      10,      100,      1000,      10000,
                                100000, 1000000, 10000000, 100000000, 1000000000};

// Rounds value * 10^precision to the nearest integer, ties to even, exactly as printf
// does for the double's exact binary value. False when the result may not fit in 64
// bits; the caller then falls back to the runtime library.
bool scaleExactly(double magnitude, u32 precision, u64& scaled) {
  if (magnitude == 0) {
    scaled = 0;
    return true;
  }
  // The product is itself a rounded double, so the limit sits well below 2^64 (about 1.8e19) to
  // leave room for that error.
  if (magnitude * static_cast<double>(kPowersOfTen[precision]) >= 1e19) {
    return false;
  }
  // magnitude = mantissa * 2^shift, read from the IEEE-754 fields.
  u64 bits = 0;
  std::memcpy(&bits, &magnitude, sizeof(bits));
  // The sign bit is clear because the caller passes an absolute value, so the shift leaves just
  // the exponent.
  int biasedExponent = static_cast<int>(bits >> 52);
  u64 mantissa = bits & ((1ull << 52) - 1);
  // Normal numbers have an implied leading 1 that is not stored; subnormal ones lack it and use
  // the exponent of biased value 1.
  if (biasedExponent != 0) {
    mantissa |= 1ull << 52;
  }
  // 1075 is the exponent bias 1023 plus the 52 fraction bits: 1.0 has biased exponent 1023, so its
  // mantissa 2^52 gets a shift of -52.
  int shift = (biasedExponent == 0 ? 1 : biasedExponent) - 1075;
  // A 53-bit mantissa times up to 10^9 exceeds 64 bits, hence the 128-bit type.
  unsigned __int128 product = static_cast<unsigned __int128>(mantissa) * kPowersOfTen[precision];
  if (shift >= 0) {
    // Nothing is lost here, since the limit checked above already bounds the shifted product below
    // 2^64.
    scaled = static_cast<u64>(product << shift);
    return true;
  }
  // The product is below 2^83: from a right shift of 84 on, it rounds to 0.
  u32 right = static_cast<u32>(-shift);
  if (right >= 84) {
    scaled = 0;
    return true;
  }
  unsigned __int128 one = 1;
  unsigned __int128 quotient = product >> right;
  unsigned __int128 remainder = product & ((one << right) - 1);
  unsigned __int128 half = one << (right - 1);
  // At precision 0, 2.5 leaves quotient 2 and a remainder of exactly half, and stays 2 because 2
  // is even; 3.5 goes from 3 to 4.
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) {
    ++quotient;
  }
  scaled = static_cast<u64>(quotient);
  return true;
}

u32 fixedFallback(char* out, double value, u32 width, u32 precision) {
  int length = std::snprintf(out, QO_FLOAT_TEXT_MAX, "%*.*f", static_cast<int>(width),
                             static_cast<int>(precision), value);
  return length < 0 ? 0 : static_cast<u32>(length);
}

}  // namespace

u32 qoFormatU32(char* out, u32 value, u32 base) {
  // Bases other than 16 are written as decimal.
  return base == 16 ? hex(out, value) : decimal(out, value, false);
}

u32 qoFormatI32(char* out, i32 value, u32 base) {
  if (base == 16) {
    // Negative values show their 32-bit two's complement pattern, so -1 gives 0xffffffff;
    // qoFormatI64 shows 64 bits.
    return hex(out, static_cast<u32>(value));
  }
  // Negating in unsigned arithmetic is defined even for -2147483648, whose magnitude does not fit
  // in an i32.
  u32 magnitude = value < 0 ? 0u - static_cast<u32>(value) : static_cast<u32>(value);
  return decimal(out, magnitude, value < 0);
}

u32 qoFormatU64(char* out, u64 value, u32 base) {
  return base == 16 ? hex(out, value) : decimal(out, value, false);
}

u32 qoFormatI64(char* out, i64 value, u32 base) {
  if (base == 16) {
    return hex(out, static_cast<u64>(value));
  }
  u64 magnitude = value < 0 ? 0ull - static_cast<u64>(value) : static_cast<u64>(value);
  return decimal(out, magnitude, value < 0);
}

u32 qoFormatFixed(char* out, double value, u32 width, u32 precision) {
  width = width > 9 ? 9 : width;
  precision = precision > 9 ? 9 : precision;
  u64 scaled = 0;
  // NaN, infinities and values too large for the scaled integer are left to snprintf.
  if (!std::isfinite(value) || !scaleExactly(std::fabs(value), precision, scaled)) {
    return fixedFallback(out, value, width, precision);
  }
  char text[QO_NUMBER_TEXT_MAX + 16];
  char* end = text + sizeof(text);
  char* from = end;
  u64 whole = scaled / kPowersOfTen[precision];
  if (precision > 0) {
    u64 fraction = scaled % kPowersOfTen[precision];
    // The loop runs precision times even when fraction reaches 0, which keeps inner zeros: 1.05 at
    // precision 2 scales to 105, splits into 1 and 5, and writes "05" after the point.
    for (u32 i = 0; i < precision; ++i) {
      *--from = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    *--from = '.';
  }
  from = decimalBackwards(from, whole);
  // Testing the sign bit rather than value < 0 keeps the sign of negative zero, as printf does;
  // -0.001 at precision 2 likewise gives "-0.00".
  if (std::signbit(value)) {
    *--from = '-';
  }
  u32 length = static_cast<u32>(end - from);
  // The width is a minimum: "3.14" in width 6 gets two leading blanks, while a longer text is
  // written in full.
  u32 padding = width > length ? width - length : 0;
  std::memset(out, ' ', padding);
  std::memcpy(out + padding, from, length);
  return padding + length;
}

u32 qoFormatGeneral(char* out, double value) {
  // %g gives six significant digits and drops trailing zeros: 1234567 becomes 1.23457e+06.
  int length = std::snprintf(out, QO_FLOAT_TEXT_MAX, "%g", value);
  return length < 0 ? 0 : static_cast<u32>(length);
}

QoStream& operator<<(QoStream& stream, const QoStreamFormat& format) {
  // This is a reference to the stream's own state, so the assignments below take effect at once.
  QoStreamFormatState& state = stream.formatState();
  switch (format.mOp) {
    case QO_FORMAT_INDENT:
      ++state.mNumTabs;
      break;
    case QO_FORMAT_UNINDENT:
      --state.mNumTabs;
      break;
    case QO_FORMAT_SET_TABS:
      state.mNumTabs = format.mA;
      break;
    case QO_FORMAT_TAB_SIZE:
      state.mTabSize = static_cast<u8>(format.mA);
      break;
    case QO_FORMAT_PAD_TO:
      stream.padToColumn(format.mA, " ");
      break;
    case QO_FORMAT_BASE:
      state.mBase = static_cast<u8>(format.mA);
      break;
    case QO_FORMAT_SAVE:
      // A null state pointer makes both saving and restoring do nothing.
      if (format.mState != nullptr) {
        *format.mState = state;
      }
      break;
    case QO_FORMAT_RESTORE:
      if (format.mState != nullptr) {
        stream.setFormatState(*format.mState);
      }
      break;
    case QO_FORMAT_FLUSH:
      stream.flush();
      break;
    case QO_FORMAT_LOCK:
      // One operation serves both directions: nonzero mA locks, zero unlocks. The user lock is not
      // recursive, so the two must alternate on a thread.
      if (format.mA != 0) {
        stream.lock();
      } else {
        stream.unlock();
      }
      break;
    case QO_FORMAT_WRAP: {
      u16 continuation = format.mA;
      u16 margin = format.mC;
      // A break column of 0 defaults to the margin. It is then raised to at least the continuation
      // indent, and a nonzero margin to at least the break column: continuation 10 with margin 5
      // ends as 10/10/10. A margin of 0 stays 0, so wrapping is not switched on by accident.
      u16 breakAt = format.mB != 0 ? format.mB : margin;
      breakAt = breakAt > continuation ? breakAt : continuation;
      if (margin != 0 && margin < breakAt) {
        margin = breakAt;
      }
      state.mWrap[0] = continuation;
      state.mWrap[1] = breakAt;
      state.mWrap[2] = margin;
      break;
    }
    case QO_FORMAT_FLOAT:
      // The same limit of 9 as in qoFormatFixed, applied before narrowing to u8 so that a large
      // request cannot wrap around to a small one.
      state.mFloatWidth = static_cast<u8>(format.mA > 9 ? 9 : format.mA);
      state.mFloatPrecision = static_cast<u8>(format.mB > 9 ? 9 : format.mB);
      break;
    case QO_FORMAT_CLEAR:
      stream.clear();
      break;
    case QO_FORMAT_SET_FLAGS:
      // Flags not named in mA keep their value, here and when clearing.
      state.mFlags = static_cast<u8>(state.mFlags | format.mA);
      break;
    case QO_FORMAT_CLEAR_FLAGS:
      state.mFlags = static_cast<u8>(state.mFlags & ~format.mA);
      break;
    default:
      break;
  }
  return stream;
}

QoStream& operator<<(QoStream& stream, const QoStreamFormatState& state) {
  // A full copy, because the indentation added for the dump must not outlast it.
  QoStreamFormatState saved = stream.formatState();
  stream << "QoStreamFormatState:" << qoIndent();
  stream << "\nmTabSize:" << qoPadTo(20) << state.mTabSize;
  stream << "mNumTabs: " << qoPadTo(35) << state.mNumTabs;
  stream << "mBase: " << qoPadTo(45) << state.mBase;
  if (state.mFlags != 0) {
    stream << "mFlags: ";
    if (state.mFlags & QO_STREAM_SHALLOW) {
      stream << "shallow ";
    }
    if (state.mFlags & QO_STREAM_FLUSH) {
      stream << "flush ";
    }
    if (state.mFlags & QO_STREAM_LOCK) {
      stream << "lock ";
    }
  }
  stream << qoPadTo(85) << "mWrap: " << state.mWrap[0] << "/" << state.mWrap[1] << "/" << state.mWrap[2]
         << "\n";
  stream.setFormatState(saved);
  return stream;
}
