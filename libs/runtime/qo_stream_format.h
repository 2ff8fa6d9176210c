// Stream format state and manipulators.
//
// Every stream carries a QoStreamFormatState: indentation (tab size times level),
// integer base, float width and precision, flags and word wrap. A manipulator
// (QoStreamFormat) written to a stream changes that state or acts on the stream:
//
//   stream << qoIndent() << "child:" << qoPadTo(20) << qoHex() << value << qoDec();
//
//   QoStreamFormatState saved;
//   stream << qoSaveFormat(saved) << qoIndent() << ... << qoRestoreFormat(saved);
//
// The number formatters below are the ones the streams use; they are exposed so that
// callers formatting into their own buffers get the same texts.
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// Flag bits of QoStreamFormatState::mFlags.
// Shallow: the DL dumps set it, consult it and clear it.
inline constexpr u8 QO_STREAM_SHALLOW = 1;
// Flush after every raw write.
inline constexpr u8 QO_STREAM_FLUSH = 2;
// A fan-out stream takes its write lock around every raw write.
inline constexpr u8 QO_STREAM_LOCK = 4;

struct QoStreamFormatState {
  u8 mTabSize = 3;         // blanks per indentation level
  u8 mBase = 10;           // base of the integer writers: 10 or 16
  u8 mFlags = 0;           // QO_STREAM_* bits
  u8 mFloatWidth = 6;      // field width of the float writer, 0 to 9
  u8 mFloatPrecision = 2;  // digits after the point of the float writer, 0 to 9
  u16 mNumTabs = 0;        // current indentation level
  // Continuation column, break column, right margin; a right margin of 0 means no wrap.
  u16 mWrap[3] = {0, 0, 0};

  // Blanks written at the start of a line.
  u32 indentWidth() const { return static_cast<u32>(mTabSize) * mNumTabs; }
};

// The manipulator ops, in the order of their codes.
enum QoStreamFormatOp : u32 {
  QO_FORMAT_INDENT = 0,       // mNumTabs + 1
  QO_FORMAT_UNINDENT = 1,     // mNumTabs - 1 (16-bit wrap-around)
  QO_FORMAT_SET_TABS = 2,     // mNumTabs = a
  QO_FORMAT_TAB_SIZE = 3,     // mTabSize = a (low byte)
  QO_FORMAT_PAD_TO = 4,       // pad to column a with blanks
  QO_FORMAT_BASE = 5,         // mBase = a
  QO_FORMAT_SAVE = 6,         // copy the stream's state into *state
  QO_FORMAT_RESTORE = 7,      // setFormatState(*state)
  QO_FORMAT_FLUSH = 8,        // flush
  QO_FORMAT_LOCK = 9,         // a != 0: lock, a == 0: unlock
  QO_FORMAT_WRAP = 10,        // word wrap from (a, b, c)
  QO_FORMAT_FLOAT = 11,       // float width a, precision b, each cut to 9
  QO_FORMAT_CLEAR = 12,       // clear
  QO_FORMAT_SET_FLAGS = 13,   // mFlags |= a
  QO_FORMAT_CLEAR_FLAGS = 14  // mFlags &= ~a
};

struct QoStreamFormat {
  constexpr QoStreamFormat(u32 op, u16 a = 0, QoStreamFormatState* state = nullptr)
      : mOp(op), mA(a), mB(0), mC(0), mState(state) {}
  constexpr QoStreamFormat(u32 op, u16 a, u16 b, u16 c)
      : mOp(op), mA(a), mB(b), mC(c), mState(nullptr) {}

  u32 mOp;
  u16 mA;
  u16 mB;
  u16 mC;
  QoStreamFormatState* mState;
};

// Applies the manipulator to the stream (ops above 14 do nothing).
QoStream& operator<<(QoStream& stream, const QoStreamFormat& format);
// The state's dump ("QoStreamFormatState:" and its fields).
QoStream& operator<<(QoStream& stream, const QoStreamFormatState& state);

inline constexpr QoStreamFormat qoIndent() { return QoStreamFormat(QO_FORMAT_INDENT); }
inline constexpr QoStreamFormat qoUnindent() { return QoStreamFormat(QO_FORMAT_UNINDENT); }
inline constexpr QoStreamFormat qoSetTabs(u16 level) { return QoStreamFormat(QO_FORMAT_SET_TABS, level); }
inline constexpr QoStreamFormat qoTabSize(u16 blanks) { return QoStreamFormat(QO_FORMAT_TAB_SIZE, blanks); }
inline constexpr QoStreamFormat qoPadTo(u16 column) { return QoStreamFormat(QO_FORMAT_PAD_TO, column); }
inline constexpr QoStreamFormat qoBase(u16 base) { return QoStreamFormat(QO_FORMAT_BASE, base); }
inline constexpr QoStreamFormat qoHex() { return QoStreamFormat(QO_FORMAT_BASE, 16); }
inline constexpr QoStreamFormat qoDec() { return QoStreamFormat(QO_FORMAT_BASE, 10); }
inline constexpr QoStreamFormat qoSaveFormat(QoStreamFormatState& into) {
  return QoStreamFormat(QO_FORMAT_SAVE, 0, &into);
}
inline constexpr QoStreamFormat qoRestoreFormat(QoStreamFormatState& from) {
  return QoStreamFormat(QO_FORMAT_RESTORE, 0, &from);
}
inline constexpr QoStreamFormat qoFlush() { return QoStreamFormat(QO_FORMAT_FLUSH); }
inline constexpr QoStreamFormat qoLockStream() { return QoStreamFormat(QO_FORMAT_LOCK, 1); }
inline constexpr QoStreamFormat qoUnlockStream() { return QoStreamFormat(QO_FORMAT_LOCK, 0); }
// Word wrap: continuation column, break column (0: the margin), right margin (0: off).
inline constexpr QoStreamFormat qoWrap(u16 continuation, u16 breakColumn, u16 margin) {
  return QoStreamFormat(QO_FORMAT_WRAP, continuation, breakColumn, margin);
}
inline constexpr QoStreamFormat qoFloatFormat(u16 width, u16 precision) {
  return QoStreamFormat(QO_FORMAT_FLOAT, width, precision, 0);
}
inline constexpr QoStreamFormat qoClearStream() { return QoStreamFormat(QO_FORMAT_CLEAR); }
inline constexpr QoStreamFormat qoSetFlags(u8 flags) { return QoStreamFormat(QO_FORMAT_SET_FLAGS, flags); }
inline constexpr QoStreamFormat qoClearFlags(u8 flags) { return QoStreamFormat(QO_FORMAT_CLEAR_FLAGS, flags); }

// Number formatters. Each writes into out and returns the number of bytes, without a
// terminator. Base 16 gives "0x" and lower-case digits (signed values as their two's
// complement, 64-bit ones with the low word as eight digits when the high word is not
// 0); any base other than 16 gives decimal.
inline constexpr u32 QO_NUMBER_TEXT_MAX = 24;  // enough for every integer form
u32 qoFormatU32(char* out, u32 value, u32 base);
u32 qoFormatI32(char* out, i32 value, u32 base);
u32 qoFormatU64(char* out, u64 value, u32 base);
u32 qoFormatI64(char* out, i64 value, u32 base);

inline constexpr u32 QO_FLOAT_TEXT_MAX = 512;  // "%9.9f" of the largest double fits
// printf's "%W.Pf" (width and precision cut to 9).
u32 qoFormatFixed(char* out, double value, u32 width, u32 precision);
// printf's "%g".
u32 qoFormatGeneral(char* out, double value);
