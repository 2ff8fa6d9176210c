// QoSerialObj: the serial stream over memory. Writes append to a QoCbuf; reads take
// bytes at a read cursor of their own, so a stream written first can be read back from
// the start, and a stream built from bytes (a downloaded pack) can be read at once.
// Texts and wide texts that a read returns point into the buffer (no copy) and stay
// valid until the buffer is written to or destroyed; a wide text that starts at an odd
// offset is copied to aligned storage first, valid until the next wide-text read.
//
//   QoSerialObj pack(2048);
//   pack.write(u32{0xF0FE0704}).write("base");
//   pack.alignWrite(4);
//   QoSerialObj copy(pack);
//   u32 magic; copy.read(magic);
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_stream.h"

class QoStream;

class QoSerialObj : public QoSerialBase {
 public:
  // The buffer starts as a copy of text (its bytes, without the NUL).
  explicit QoSerialObj(const char* text);
  // An empty buffer with room for capacity bytes.
  explicit QoSerialObj(u32 capacity);
  QoSerialObj(const QoSerialObj& other) = default;
  QoSerialObj& operator=(const QoSerialObj&) = delete;
  ~QoSerialObj() override = default;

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

  QoSerialStream& readBytes(void* destination, u32 n) override;
  QoSerialStream& writeBytes(const void* source, u32 n) override;
  // Bytes between the read cursor and the end of the written bytes (0 beyond the end).
  u32 remaining() const override;

  // The number of bytes written (the buffer's length).
  u32 writeSize() const { return mBuffer.cursor(); }
  // Cuts the written bytes to n, or extends them with zero bytes up to n.
  void setWriteSize(u32 n);
  // Appends zero bytes up to the next multiple of alignment (a power of two).
  void alignWrite(u32 alignment);

  u32 readPosition() const { return mReadCursor; }
  // Moves the read cursor; a cursor beyond the written bytes makes the next read fail.
  void setReadPosition(u32 position) { mReadCursor = position; }
  // Rounds the read cursor up to a multiple of alignment (a power of two).
  void alignRead(u32 alignment);

  // The bytes written so far.
  const u8* bytes() const { return reinterpret_cast<const u8*>(mBuffer.data()); }
  const QoCbuf& buffer() const { return mBuffer; }

  // Empties the buffer, moves the read cursor to 0 and resets the tables and the failure.
  void reset();

 private:
  QoSerialStream& append(const void* source, u32 n);
  // The n bytes at the read cursor, advancing past them; null (and the stream failed)
  // when fewer remain.
  const u8* take(u32 n);
  template <typename T>
  QoSerialStream& readValue(T& value);

  QoCbuf mBuffer;
  u32 mReadCursor = 0;
  QoVector<char16_t> mWideCopy;
};

// "QoSerialObj:", then one level deeper the buffer's dump and the read cursor.
QoStream& operator<<(QoStream& stream, const QoSerialObj& serial);
