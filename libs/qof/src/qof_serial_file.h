// QoSerialFile: the serial stream (qo_serial_stream.h) over a file. The ".frk" archive
// reader opens every archive through it: the header and tables with the typed reads,
// member data with readBytes after seek.
//
// A text has no length before its NUL, so a text read is bounded: past the stream's text
// limit (setTextLimit; 64 KiB unless the reader says less) the read stops and fails the
// stream, and a file without a NUL cannot make one text of its whole length.
//
// Values go to and come from the file in the raw forms of the serial streams; wide texts
// are not carried (writing one writes nothing, reading one leaves the pointer as it was).
// Reads are checked like those of the memory stream, since an archive may come from a
// USB drive or a download server: a fixed-width read that runs into the end of the file
// gives zeros and fails the stream, and once failed every read gives zeros. A text read
// that meets the end before its NUL gives the bytes read so far and fails the stream.
//
//   QoSerialFile file(QofPath("packs/voices.frk"), true);
//   if (!file.isOpen()) return false;
//   u32 magic;
//   file.read(magic);
//   file.seek(offset);
//   file.readBytes(buffer, size);
//   if (file.failed()) ...
//
// Every read and write is positional on the file's descriptor: reads go through a small
// buffer of the stream's own, so that the many small reads of a table are cheap, and a
// seek only moves the position.
//
// A text that read returns lives in the stream's own buffer, valid until the next text
// read of the same stream or its end; readText puts it in the caller's buffer instead.
// Streams share nothing, so each may be read on a thread of its own; one stream is for
// one thread at a time.
#pragma once

#include <cstdio>

#include "libs/runtime/qo_serial_stream.h"
#include "libs/runtime/qo_vector.h"

class QofPath;

class QoSerialFile : public QoSerialBase {
 public:
  // Opens the path's full text for reading ("rb"), or for reading and writing an
  // existing file ("r+b") when readOnly is false. When the open fails the stream has no
  // handle (isOpen is false), nothing is recorded, and every read fails.
  QoSerialFile(const QofPath& path, bool readOnly);
  QoSerialFile(const QoSerialFile&) = delete;
  QoSerialFile& operator=(const QoSerialFile&) = delete;
  // Closes the file.
  ~QoSerialFile() override;

  bool isOpen() const { return mHandle != nullptr; }
  std::FILE* handle() const { return mHandle; }

  // Moves to the absolute byte offset position and drops the buffered bytes, so that the
  // next read sees the file as it is now: 0, or -1 when no file is open. A position
  // beyond the end is allowed: the next read fails.
  int seek(u32 position);
  // The byte offset of the next read or write.
  u64 position() const { return mPosition; }
  // The file's size in bytes (grown by writes past its end).
  u64 size() const { return mSize; }
  // The longest text (before its NUL) that a text read accepts. A longer one fails the
  // stream; the read then gives its first maxLength + 1 bytes, so that the reader can
  // tell it from a text cut short by the end of the file.
  void setTextLimit(u32 maxLength) { mTextLimit = maxLength; }

  QoSerialStream& write(const char16_t* text) override;
  QoSerialStream& write(const char* text) override;
  QoSerialStream& write(bool value) override;
  QoSerialStream& write(double value) override;
  QoSerialStream& write(float value) override;
  QoSerialStream& write(i64 value) override;
  QoSerialStream& write(i32 value) override;
  QoSerialStream& write(i16 value) override;
  QoSerialStream& write(i8 value) override;
  QoSerialStream& write(u64 value) override;
  QoSerialStream& write(u32 value) override;
  QoSerialStream& write(u16 value) override;
  QoSerialStream& write(u8 value) override;
  QoSerialStream& write(char) = delete;

  QoSerialStream& read(const char16_t*& text) override;
  QoSerialStream& read(const char*& text) override;
  QoSerialStream& read(bool& value) override;
  QoSerialStream& read(double& value) override;
  QoSerialStream& read(float& value) override;
  QoSerialStream& read(i64& value) override;
  QoSerialStream& read(i32& value) override;
  QoSerialStream& read(i16& value) override;
  QoSerialStream& read(i8& value) override;
  QoSerialStream& read(u64& value) override;
  QoSerialStream& read(u32& value) override;
  QoSerialStream& read(u16& value) override;
  QoSerialStream& read(u8& value) override;

  // A text read into text (cleared first): the bytes up to the NUL and a NUL, with the
  // failures of read(const char*&).
  QoSerialStream& readText(QoVector<char>& text);

  QoSerialStream& readBytes(void* destination, u32 n) override;
  // A write that the file does not take whole (a full disk, a read-only stream) fails
  // the stream as a short read does.
  QoSerialStream& writeBytes(const void* source, u32 n) override;
  // Bytes between the position and the end of the file (at most 0xFFFFFFFF).
  u32 remaining() const override;

 private:
  // Reads come through a buffer of this size; larger reads go straight to the file.
  static constexpr u32 kBufferSize = 16384;
  static constexpr u32 kDefaultTextLimit = 65536;

  // Reads n bytes at the position; on a short read the bytes become zeros and the
  // stream fails.
  void take(void* destination, u32 n);
  // Makes the buffer start at the position; false at the end of the file.
  bool refill();
  // Reads up to n bytes at position from the file; the count read.
  u32 readUpTo(u64 position, void* destination, u32 n) const;
  template <typename T>
  QoSerialStream& readValue(T& value);

  std::FILE* mHandle = nullptr;
  int mDescriptor = -1;
  u64 mPosition = 0;
  u64 mSize = 0;
  // The bytes of the file from mBufferStart on, mBufferLength of them.
  QoVector<u8> mBuffer;
  u64 mBufferStart = 0;
  u32 mBufferLength = 0;
  u32 mTextLimit = kDefaultTextLimit;
  // The text of the latest read(const char*&), with its NUL.
  QoVector<char> mText;
};
