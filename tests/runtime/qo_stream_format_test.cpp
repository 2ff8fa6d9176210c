/*
 * Compares number formatting with fixed strings and with snprintf, then checks the format state
 * that a QoCbuf carries between writes. Some tests go through the stream operators, others call
 * the formatting functions on a plain array, which return the length written. The random tests use
 * fixed seeds, so a failing value comes up again on the next run.
 */
#include "libs/runtime/qo_stream_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "libs/runtime/qo_cbuf.h"

namespace {

// Takes the length from the cursor, so a NUL inside the output would show up as a difference.
std::string text(const QoCbuf& buffer) {
  return std::string(buffer.buffer(), buffer.cursor());
}

template <typename T>
std::string written(T value, u16 base) {
  // A new buffer for each value keeps the base set here from reaching the next check.
  QoCbuf buffer;
  buffer << qoBase(base) << value;
  return text(buffer);
}

std::string fixed(double value, u32 width, u32 precision) {
  char out[QO_FLOAT_TEXT_MAX];
  // The string is built from the returned length, so no terminator is needed in out.
  return std::string(out, qoFormatFixed(out, value, width, precision));
}

std::string printfFixed(double value, u32 width, u32 precision) {
  char out[QO_FLOAT_TEXT_MAX];
  // The stars take width and precision as int arguments, hence the casts. snprintf returns the
  // full length even when it cuts the text, so out must hold the longest case: 1e300 with two
  // decimals takes 304 characters.
  int length = std::snprintf(out, sizeof(out), "%*.*f", static_cast<int>(width), static_cast<int>(precision), value);
  return std::string(out, static_cast<size_t>(length));
}

}  // namespace

TEST(QoStreamFormat, IntegerFormsInBothBases) {
  // Smaller types widen with (signed) or without (unsigned) sign before formatting.
  EXPECT_EQ(written<i32>(-1, 16), "0xffffffff");
  EXPECT_EQ(written<i16>(-1, 16), "0xffffffff");
  EXPECT_EQ(written<i8>(-1, 16), "0xffffffff");
  EXPECT_EQ(written<i8>(-1, 10), "-1");
  EXPECT_EQ(written<u8>(255, 10), "255");
  EXPECT_EQ(written<u16>(65535, 16), "0xffff");
  // The lowest value has no positive counterpart in its own type, so negating it there before
  // taking digits would overflow.
  EXPECT_EQ(written<i32>(std::numeric_limits<i32>::min(), 10), "-2147483648");
  EXPECT_EQ(written<i32>(0, 16), "0x0");
  EXPECT_EQ(written<u32>(4294967295u, 10), "4294967295");
  EXPECT_EQ(written<u32>(0xABCu, 16), "0xabc");
  // 64 bits: the low word as eight digits once the high word is not 0.
  EXPECT_EQ(written<u64>(0x100000002ull, 16), "0x100000002");
  // With a high word of 0 the low word drops its leading zeros. Without the padding in the other
  // case, 0x100000002 would read 0x12.
  EXPECT_EQ(written<u64>(0x2ull, 16), "0x2");
  EXPECT_EQ(written<u64>(std::numeric_limits<u64>::max(), 10), "18446744073709551615");
  EXPECT_EQ(written<u64>(std::numeric_limits<u64>::max(), 16), "0xffffffffffffffff");
  EXPECT_EQ(written<i64>(std::numeric_limits<i64>::min(), 10), "-9223372036854775808");
  EXPECT_EQ(written<i64>(-1, 16), "0xffffffffffffffff");
  EXPECT_EQ(written<i64>(1234567890123ll, 10), "1234567890123");
  // Any other base is decimal.
  EXPECT_EQ(written<i32>(-42, 8), "-42");
  EXPECT_EQ(written<u64>(99, 2), "99");
}

TEST(QoStreamFormat, DecimalMatchesPrintfAcrossDigitCounts) {
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 bits spreads the values over all digit counts; unshifted, nearly
    // all would have 19 or 20 digits.
    u64 value = random() >> (random() % 64);
    char expected[32];
    char out[QO_NUMBER_TEXT_MAX];
    std::snprintf(expected, sizeof(expected), "%llu", static_cast<unsigned long long>(value));
    ASSERT_EQ(std::string(out, qoFormatU64(out, value, 10)), expected);
    // Odd rounds flip the sign. Values with the top bit set turn negative in the cast, so even
    // rounds give negative numbers too.
    i64 signedValue = static_cast<i64>(value) * ((i & 1) != 0 ? -1 : 1);
    std::snprintf(expected, sizeof(expected), "%lld", static_cast<long long>(signedValue));
    ASSERT_EQ(std::string(out, qoFormatI64(out, signedValue, 10)), expected);
  }
}

TEST(QoStreamFormat, FixedFloatsAgreeWithPrintf) {
  struct Case {
    double value;
    u32 width;
    u32 precision;
  };
  // 0.125, 0.375, 2.5, 0.5 and 1.5 are exact in binary and fall halfway between two results. Such
  // ties go to the even digit: with two decimals 0.125 gives 0.12 and 0.375 gives 0.38. The
  // negative values that round to zero must keep their minus sign.
  const Case cases[] = {
      {3.14159, 6, 2},  {0.125, 0, 2},   {0.375, 0, 2},  {2.5, 0, 0},      {0.5, 3, 0},
      {1.5, 0, 0},      {-0.0, 6, 2},    {-0.001, 0, 2}, {-3.14159, 9, 9}, {1e300, 6, 2},
      {9.995, 0, 2},    {1e-320, 0, 9},  {123456789.987654321, 9, 9},      {1e18, 0, 2},
      {0.1, 0, 9},      {-999.9999, 4, 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixed(c.value, c.width, c.precision), printfFixed(c.value, c.width, c.precision))
        << c.value << " " << c.width << "." << c.precision;
  }
  EXPECT_EQ(fixed(std::numeric_limits<double>::infinity(), 6, 2), printfFixed(HUGE_VAL, 6, 2));
  EXPECT_EQ(fixed(std::nan(""), 0, 2), printfFixed(std::nan(""), 0, 2));

  // Random values over many magnitudes, exact ties among them.
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    // Scales by a power of two from -70 to 69, which covers both tiny fractions and numbers beyond
    // 64 bits.
    double value = std::ldexp(mantissa(random), static_cast<int>(random() % 140) - 70);
    // Every fourth value is rounded to a multiple of 1/1024, which can end in an exact tie, as
    // 128/1024 = 0.125 does at two decimals.
    if (i % 4 == 0) {
      value = std::round(value * 1024) / 1024;
    }
    u32 width = static_cast<u32>(random() % 10);
    u32 precision = static_cast<u32>(random() % 10);
    ASSERT_EQ(fixed(value, width, precision), printfFixed(value, width, precision))
        << value << " " << width << "." << precision;
  }
}

TEST(QoStreamFormat, FloatAndDoubleWriters) {
  QoCbuf buffer;
  // The default is width 6 with two decimals, so the four characters of 3.14 get two leading
  // spaces.
  buffer << 3.14159f;
  EXPECT_EQ(text(buffer), "  3.14");
  buffer.clear();
  // Width and precision are both capped at 9. The result has 11 characters, so the width adds no
  // padding.
  buffer << qoFloatFormat(12, 12) << 1.0f;
  EXPECT_EQ(buffer.formatState().mFloatWidth, 9);
  EXPECT_EQ(buffer.formatState().mFloatPrecision, 9);
  EXPECT_EQ(text(buffer), "1.000000000");
  // clear() drops the float format as well as the text: 1.5f below is again six wide with two
  // decimals.
  buffer.clear();
  // Doubles are "%g" whatever the base; floats ignore the base too.
  buffer << qoHex() << 0.0001 << " " << 1e20 << " " << 2.5 << " " << 1.5f;
  EXPECT_EQ(text(buffer), "0.0001 1e+20 2.5   1.50");
}

TEST(QoStreamFormat, ManipulatorsChangeTheState) {
  QoCbuf buffer;
  QoStreamFormatState& state = buffer.formatState();
  buffer << qoIndent() << qoIndent();
  EXPECT_EQ(state.mNumTabs, 2);
  buffer << qoSetTabs(0) << qoUnindent();
  EXPECT_EQ(state.mNumTabs, 65535);  // 16-bit wrap-around
  // Only the low bits of the tab size are kept, so 0x105 becomes 5.
  buffer << qoSetTabs(4) << qoTabSize(0x105) << qoBase(16);
  EXPECT_EQ(state.mNumTabs, 4);
  EXPECT_EQ(state.mTabSize, 5);
  EXPECT_EQ(state.mBase, 16);
  buffer << qoSetFlags(QO_STREAM_SHALLOW | QO_STREAM_LOCK) << qoClearFlags(QO_STREAM_SHALLOW);
  EXPECT_EQ(state.mFlags, QO_STREAM_LOCK);

  QoStreamFormatState saved;
  // The copy is taken at this point in the chain, so saved keeps 4 tabs although the next
  // manipulator sets 9.
  buffer << qoSaveFormat(saved) << qoSetTabs(9) << QoStreamFormat(15, 1) << QoStreamFormat(99, 1);
  EXPECT_EQ(saved.mNumTabs, 4);
  buffer << qoRestoreFormat(saved);
  EXPECT_EQ(state.mNumTabs, 4);
  EXPECT_EQ(state.mTabSize, 5);
  // All the manipulators up to here changed only the state; none wrote a character.
  EXPECT_EQ(buffer.cursor(), 0u);

  // Unlike the restore above, this empties the text and returns the state to its defaults.
  buffer << "x" << qoClearStream();
  EXPECT_EQ(buffer.cursor(), 0u);
  EXPECT_EQ(state.mNumTabs, 0);
  EXPECT_EQ(state.mBase, 10);
}

TEST(QoStreamFormat, WrapSettings) {
  struct Case {
    u16 a, b, c;
    u16 continuation, breakColumn, margin;
  };
  const Case cases[] = {
      {0, 0, 10, 0, 10, 10},   // break column defaults to the margin
      {4, 1, 12, 4, 4, 12},    // break column at least the continuation column
      {2, 30, 20, 2, 30, 30},  // margin raised to the break column
      {5, 7, 0, 5, 7, 0},      // margin 0 stays 0: no wrap
  };
  for (const Case& c : cases) {
    QoCbuf buffer;
    buffer << qoWrap(c.a, c.b, c.c);
    const QoStreamFormatState& state = buffer.formatState();
    EXPECT_EQ(state.mWrap[0], c.continuation);
    EXPECT_EQ(state.mWrap[1], c.breakColumn);
    EXPECT_EQ(state.mWrap[2], c.margin);
  }
}

TEST(QoStreamFormat, StateDump) {
  QoCbuf buffer;
  QoStreamFormatState state;
  state.mFlags = QO_STREAM_FLUSH | QO_STREAM_LOCK;
  state.mWrap[0] = 1;
  state.mWrap[1] = 2;
  state.mWrap[2] = 3;
  // Dumps a separate state object, so the values shown are not those of the buffer that prints
  // them.
  buffer << state;
  // The padding is spelled out as counts because the runs of spaces are part of the expected text.
  std::string expected = "QoStreamFormatState:\n   mTabSize:" + std::string(11, ' ') + "3mNumTabs: " +
                         std::string(4, ' ') + "0mBase: " + std::string(2, ' ') + "10mFlags: flush lock " +
                         std::string(19, ' ') + "mWrap: 1/2/3\n";
  EXPECT_EQ(text(buffer), expected);
  EXPECT_EQ(buffer.formatState().mNumTabs, 0) << "the dump restores the stream's state";
}
