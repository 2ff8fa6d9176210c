// QoCbuf: the system's string builder and in-memory stream.
//
// An owned, growable byte buffer that is always NUL-terminated: every byte from the
// cursor to the end of the buffer is 0 while the buffer is only appended to, so the
// text needs no terminator of its own. Capacities are powers of two and double as
// text is appended (a new buffer has 256 bytes); the buffer never shrinks. Newlines
// before the cursor can be counted as the text is written.
//
//   QoCbuf text;
//   text << "id " << id << "\n";
//   puts(text.buffer());
//
// Storage comes from the allocation hooks (qo_mem.h).
#pragma once

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_types.h"

class QoCbuf : public QoStream {
 public:
  static constexpr u32 kDefaultSize = 256;

  // 256 zero bytes, cursor 0, lines not counted, default format state.
  QoCbuf();
  // Size: the smallest power of two of at least capacity + 2.
  explicit QoCbuf(u32 capacity);
  // A copy of the NUL-terminated text; size: the smallest power of two of at least length + 3.
  explicit QoCbuf(const char* text);
  QoCbuf(const void* data, u32 length);
  // Size: the smallest power of two of at least the source's size + 3; the source's
  // whole buffer, cursor, line count and format state are copied.
  QoCbuf(const QoCbuf& source);
  // The buffer becomes exactly the source's size; the rest as the copy constructor.
  QoCbuf& operator=(const QoCbuf& source);
  ~QoCbuf() override;

  char* buffer() const { return mBuffer; }
  char* data() const { return mBuffer; }
  u32 cursor() const { return mCursor; }
  // The capacity in bytes.
  u32 size() const { return mSize; }
  // The newlines before the cursor, or -1 when lines are not counted.
  i32 numLines() const { return mNumLines; }
  bool isEmpty() const { return mCursor == 0; }

  // Ensures the size is at least n + 2; new bytes are zero.
  void reserve(u32 n);
  // Moves the cursor to n (growing when n is at least the size) and recounts lines;
  // writes no terminator and clears nothing.
  void setLength(u32 n);
  // Off: numLines -1. On: numLines = the newlines before the cursor.
  void setLineCounting(bool on);
  void recountLines();
  // Appends count bytes: value's four bytes (memory order) per whole group of four,
  // then its low byte for each of the last one to three.
  void fill(u32 count, u32 value);
  // Fills with value up to the next multiple of alignment (a power of two).
  void align(u32 alignment, u32 value);
  // Removes n bytes at the cursor from the text (cut to what the buffer holds).
  // False, changing nothing, when the cursor is at or past the end of the buffer.
  bool erase(u32 n);
  // Moves the cursor back by n and erases n bytes there; false when the cursor is below n.
  bool backspace(u32 n);
  // Inserts c at the cursor (the rest of the text moves up one byte); cursor + 1.
  void insertChar(char c);
  // Exchanges buffers, sizes, cursors and line counts (not the format states).
  void swap(QoCbuf& other);
  // Hands the buffer to the caller (free it with qoMemFree) and starts a new empty one.
  char* detach();
  // Raw write of other's text.
  void append(const QoCbuf& other);
  // Same text (the bytes before the cursors).
  bool equals(const QoCbuf& other) const;
  // Rewrites the text with every line end ("\n" or "\r\n") as "\r\n" (crlf) or "\n".
  void convertLineEnds(bool crlf);
  // The buffer's dump: fields, format state, a hexadecimal listing and the text.
  void dump(QoStream& stream) const;

  QoStream& write(const void* data, u32 length) override;
  QoStream& writeBool(bool value) override;
  QoStream& writeDouble(double value) override;
  QoStream& writeFloat(float value) override;
  QoStream& writeWide(const char16_t* text) override;
  QoStream& writeText(const char* text) override;
  QoStream& writeI64(i64 value) override;
  QoStream& writeI32(i32 value) override;
  QoStream& writeI16(i16 value) override;
  QoStream& writeI8(i8 value) override;
  QoStream& writeU64(u64 value) override;
  QoStream& writeU32(u32 value) override;
  QoStream& writeU16(u16 value) override;
  QoStream& writeU8(u8 value) override;
  u32 column() override;
  QoStream& padToColumn(u32 column, const char* fill) override;
  QoStreamFormatState& formatState() override { return mFormat; }
  void setFormatState(const QoStreamFormatState& state) override { mFormat = state; }
  void flush() override {}
  // Cursor 0, line count 0 when counted, default format state, whole buffer zeroed.
  void clear() override;

 protected:
  // Appends the bytes and counts their newlines; no flush. The caller ensures length > 0.
  void appendBytes(const void* data, u32 length);
  // Zeroes the whole buffer and resets cursor and line count; the format state stays.
  void clearText();
  // The byte before the cursor, or -1 at the start of the buffer. A stream shared
  // between threads overrides it to read under its lock.
  virtual int lastByte();
  // Writes the indentation when the stream stands at the start of a line.
  void indentAtLineStart();
  void writeIndent(u32 width);
  void writeWrapped(const char* text, u32 length);
  void writeIndentedText(const char* text, u32 length);
  // Value writers share this: indent at line start, then write the formatted bytes raw.
  QoStream& writeValue(const char* text, u32 length);

  char* mBuffer = nullptr;
  u32 mSize = 0;
  u32 mCursor = 0;
  i32 mNumLines = -1;
  QoStreamFormatState mFormat;

 private:
  void allocate(u32 size);
  u32 columnOfText() const;
};

// Raw write of the buffer's text.
QoStream& operator<<(QoStream& stream, const QoCbuf& buffer);
