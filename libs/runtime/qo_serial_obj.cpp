/*
 * Writes funnel through append() into one growing buffer, and reads go through take(), which
 * checks the length, moves mReadCursor and latches the failure flag. The two ends are independent:
 * writing leaves the read cursor alone, so bytes can be read back while more are appended. Nothing
 * in the buffer marks types or boundaries, so a reader has to repeat the writer's sequence of
 * types, byte counts and alignments.
 */
#include "libs/runtime/qo_serial_obj.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

const char16_t kNoWideText[1] = {0};

// Rounds value up to a multiple of alignment (a power of two; 0 leaves it), saturating
// at the top.
u32 roundUp(u32 value, u32 alignment) {
  // Without this exit the mask below would turn a non-zero cursor into 0 and send reading back to
  // the start.
  if (alignment == 0) {
    return value;
  }
  // The sum is done in 64 bits so that it cannot wrap: 5 aligned to 4 gives 8, while 0xFFFFFFFD
  // gives 0x100000000, which is then cut to 0xFFFFFFFF.
  u64 rounded = (static_cast<u64>(value) + alignment - 1) & ~static_cast<u64>(alignment - 1);
  return rounded > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(rounded);
}

}  // namespace

QoSerialObj::QoSerialObj(const char* text) : mBuffer(text == nullptr ? "" : text) {}

QoSerialObj::QoSerialObj(u32 capacity) : mBuffer(capacity) {}

QoSerialStream& QoSerialObj::append(const void* source, u32 n) {
  mBuffer.write(source, n);
  return *this;
}

QoSerialStream& QoSerialObj::write(const char16_t* text) {
  // Counts the units before the zero unit. A null text counts 0, so the terminator is appended
  // from a local instead of being copied from the text.
  u32 units = 0;
  while (text != nullptr && text[units] != 0) {
    ++units;
  }
  append(text, 2 * units);
  const u16 end = 0;
  return append(&end, 2);
}

QoSerialStream& QoSerialObj::write(const char* text) {
  if (text == nullptr) {
    text = "";
  }
  // The NUL goes in as well, because the text read searches for it: "abc" takes 4 bytes.
  return append(text, static_cast<u32>(std::strlen(text)) + 1);
}

QoSerialStream& QoSerialObj::write(bool value) {
  // Stored as one byte of 0 or 1, whatever size the platform gives bool.
  const u8 byte = value ? 1 : 0;
  return append(&byte, 1);
}

// In this group the argument's static type alone decides how many bytes are stored, so changing a
// variable's type changes the format.
QoSerialStream& QoSerialObj::write(double value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(float value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(i64 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(i32 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(i16 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(i8 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(u64 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(u32 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(u16 value) { return append(&value, sizeof value); }
QoSerialStream& QoSerialObj::write(u8 value) { return append(&value, sizeof value); }

QoSerialStream& QoSerialObj::writeBytes(const void* source, u32 n) {
  return append(source, n);
}

u32 QoSerialObj::remaining() const {
  u32 size = writeSize();
  // The cursor can lie past the end after setReadPosition, alignRead or a cut by setWriteSize; the
  // plain subtraction would then wrap to a huge count.
  return mReadCursor < size ? size - mReadCursor : 0;
}

const u8* QoSerialObj::take(u32 n) {
  // Testing failed() first keeps a failure sticky even when enough bytes remain. A refused take
  // leaves the cursor where it was.
  if (failed() || n > remaining()) {
    markFailed();
    return nullptr;
  }
  const u8* at = bytes() + mReadCursor;
  mReadCursor += n;
  return at;
}

template <typename T>
QoSerialStream& QoSerialObj::readValue(T& value) {
  const u8* at = take(sizeof(T));
  if (at == nullptr) {
    value = T{};
  } else {
    // Copied rather than dereferenced, since values are packed and the cursor may not be aligned
    // for T.
    std::memcpy(&value, at, sizeof(T));
  }
  return *this;
}

// The terminator is looked for only among the written bytes.
QoSerialStream& QoSerialObj::read(const char*& text) {
  // Set before any check, so a failed read still hands back a valid empty text.
  text = "";
  u32 available = failed() ? 0 : remaining();
  const u8* start = available == 0 ? nullptr : bytes() + mReadCursor;
  const void* end = available == 0 ? nullptr : std::memchr(start, 0, available);
  if (end == nullptr) {
    markFailed();
    return *this;
  }
  u32 length = static_cast<u32>(static_cast<const u8*>(end) - start);
  // With "abc" and its NUL next, length is 3 and 4 bytes are taken, leaving the cursor on the
  // following value.
  text = reinterpret_cast<const char*>(take(length + 1));
  return *this;
}

QoSerialStream& QoSerialObj::read(const char16_t*& text) {
  text = kNoWideText;
  u32 available = failed() ? 0 : remaining();
  u32 units = 0;
  // With nothing available the cursor may be past the end, so the pointer is formed from offset 0
  // and never read.
  const u8* start = bytes() + (available == 0 ? 0 : mReadCursor);
  while (true) {
    // Both bytes of a unit must be present: with 3 bytes left and a non-zero first unit, the
    // second would need 4, and the read fails.
    if (2 * units + 2 > available) {
      markFailed();
      return *this;
    }
    if (start[2 * units] == 0 && start[2 * units + 1] == 0) {
      break;
    }
    ++units;
  }
  // Only the advance matters here; start already holds the address.
  take(2 * units + 2);
  if (reinterpret_cast<std::uintptr_t>(start) % alignof(char16_t) == 0) {
    text = reinterpret_cast<const char16_t*>(start);
    return *this;
  }
  // The extra unit holds the terminator. Resizing may move or overwrite the copy handed out by an
  // earlier read.
  mWideCopy.resize(units + 1);
  std::memcpy(mWideCopy.data(), start, 2 * units + 2);
  text = mWideCopy.data();
  return *this;
}

QoSerialStream& QoSerialObj::read(bool& value) {
  u8 byte = 0;
  readValue(byte);
  // Any non-zero byte counts as true; a failed read leaves byte at 0 and so gives false.
  value = byte != 0;
  return *this;
}

QoSerialStream& QoSerialObj::read(double& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(float& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(i64& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(i32& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(i16& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(i8& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(u64& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(u32& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(u16& value) { return readValue(value); }
QoSerialStream& QoSerialObj::read(u8& value) { return readValue(value); }

QoSerialStream& QoSerialObj::readBytes(void* destination, u32 n) {
  // Taken before the null test, so skipping advances the cursor and can fail just as copying does.
  const u8* at = take(n);
  if (destination == nullptr) {
    return *this;
  }
  if (at == nullptr) {
    std::memset(destination, 0, n);
  } else {
    std::memcpy(destination, at, n);
  }
  return *this;
}

void QoSerialObj::setWriteSize(u32 n) {
  u32 size = writeSize();
  if (n < size) {
    // The bytes past the end stay zero, so the buffer's text ends at its length.
    std::memset(mBuffer.data() + n, 0, size - n);
  }
  mBuffer.setLength(n);
}

void QoSerialObj::alignWrite(u32 alignment) {
  mBuffer.align(alignment, 0);
}

void QoSerialObj::alignRead(u32 alignment) {
  // Rounds the offset from the buffer's start, not the address. A result past the written bytes is
  // caught by the next take().
  mReadCursor = roundUp(mReadCursor, alignment);
}

void QoSerialObj::reset() {
  setWriteSize(0);
  mReadCursor = 0;
  // Qualified because this method hides the base's; the plain name would call itself without end.
  QoSerialBase::reset();
}

QoStream& operator<<(QoStream& stream, const QoSerialObj& serial) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << "QoSerialObj:\n" << qoIndent();
  serial.buffer().dump(stream);
  stream << "read cursor: " << serial.readPosition() << qoRestoreFormat(saved) << "\n";
  return stream;
}
