// QoStream: the one abstract output stream through which every text of the system goes
// (diagnostics, dumps, DL text, pages, HTTP headers and bodies, log lines).
//
// A stream has a format state (qo_stream_format.h) and a fixed set of virtual slots: a
// raw write, one value writer per type, column and padding, format state access, flush,
// clear and the user lock. Values are written with <<, which calls the slot of the
// value's type; every output operation returns the stream so that writes chain:
//
//   qoErr << "Error opening \"" << name << "\": " << code << "\n";
//
// The value writers indent at the start of a line (mTabSize times mNumTabs blanks);
// the raw write never does. A null or empty text writes nothing.
#pragma once

#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_types.h"

class QoStream {
 public:
  virtual ~QoStream();

  // Raw bytes: no indentation, wrapping or conversion.
  virtual QoStream& write(const void* data, u32 length) = 0;
  virtual QoStream& writeBool(bool value) = 0;
  virtual QoStream& writeDouble(double value) = 0;
  virtual QoStream& writeFloat(float value) = 0;
  // NUL-terminated 16-bit units, one byte (the low one) per unit, never indented.
  virtual QoStream& writeWide(const char16_t* text) = 0;
  // NUL-terminated bytes; indented after every newline, or word-wrapped when a margin is set.
  virtual QoStream& writeText(const char* text) = 0;
  virtual QoStream& writeI64(i64 value) = 0;
  virtual QoStream& writeI32(i32 value) = 0;
  virtual QoStream& writeI16(i16 value) = 0;
  virtual QoStream& writeI8(i8 value) = 0;
  virtual QoStream& writeU64(u64 value) = 0;
  virtual QoStream& writeU32(u32 value) = 0;
  virtual QoStream& writeU16(u16 value) = 0;
  virtual QoStream& writeU8(u8 value) = 0;
  // Bytes since the last newline, not counting terminal colour sequences (ESC ... m).
  virtual u32 column() = 0;
  // Pads the current line to column (counted from the indentation) by repeating fill;
  // never removes what was written.
  virtual QoStream& padToColumn(u32 column, const char* fill) = 0;
  // The stream's own format state, changeable in place.
  virtual QoStreamFormatState& formatState() = 0;
  virtual void setFormatState(const QoStreamFormatState& state) = 0;
  virtual void flush() = 0;
  // Empties the stream and resets its format state.
  virtual void clear() = 0;
  // The user lock, held around a line built from several writes. Not recursive.
  virtual void lock() {}
  virtual bool tryLock() { return true; }
  virtual void unlock() {}
  virtual bool isOpen() { return true; }
  virtual u32 sinkCount() { return 0; }

  QoStream& operator<<(bool value) { return writeBool(value); }
  QoStream& operator<<(double value) { return writeDouble(value); }
  QoStream& operator<<(float value) { return writeFloat(value); }
  QoStream& operator<<(const char16_t* text) { return writeWide(text); }
  QoStream& operator<<(const char* text) { return writeText(text); }
  QoStream& operator<<(i64 value) { return writeI64(value); }
  QoStream& operator<<(i32 value) { return writeI32(value); }
  QoStream& operator<<(i16 value) { return writeI16(value); }
  QoStream& operator<<(i8 value) { return writeI8(value); }
  QoStream& operator<<(u64 value) { return writeU64(value); }
  QoStream& operator<<(u32 value) { return writeU32(value); }
  QoStream& operator<<(u16 value) { return writeU16(value); }
  QoStream& operator<<(u8 value) { return writeU8(value); }
  QoStream& operator<<(long long value) { return writeI64(static_cast<i64>(value)); }
  QoStream& operator<<(unsigned long long value) { return writeU64(static_cast<u64>(value)); }
  // A character is written as a one-character text, not as its code.
  QoStream& operator<<(char c) {
    const char text[2] = {c, 0};
    return writeText(text);
  }
  // Other pointers would silently become bools.
  QoStream& operator<<(const void*) = delete;
};

// Holds a stream's user lock for a block, so that a line built from several writes is not
// split by another thread's line.
class QoStreamLockScope {
 public:
  explicit QoStreamLockScope(QoStream& stream) : mStream(stream) { mStream.lock(); }
  ~QoStreamLockScope() { mStream.unlock(); }
  QoStreamLockScope(const QoStreamLockScope&) = delete;
  QoStreamLockScope& operator=(const QoStreamLockScope&) = delete;

 private:
  QoStream& mStream;
};
