#include "libs/qof/src/qof_serial_file.h"

#include <sys/stat.h>

#include <cstring>

#include "libs/platform/qop_full_io.h"
#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/qof/src/qof_path.h"

QoSerialFile::QoSerialFile(const QofPath& path, bool readOnly) {
  // Only a regular file: a directory opens on this system but as a file nowhere else,
  // and a FIFO named like an archive would hold the open until something writes to it.
  // "r+b" updates an existing file in place; a serial file never creates one.
  int fd = qofOpenRegular(path.text(), !readOnly);
  if (fd < 0) {
    return;
  }
  struct stat info;
  if (fstat(fd, &info) != 0) {
    qofClose(fd);
    return;
  }
  mHandle = fdopen(fd, readOnly ? "rb" : "r+b");
  if (mHandle == nullptr) {
    qofClose(fd);
    return;
  }
  mDescriptor = fd;
  mSize = static_cast<u64>(info.st_size);
}

QoSerialFile::~QoSerialFile() {
  if (mHandle != nullptr) {
    std::fclose(mHandle);
  }
}

int QoSerialFile::seek(u32 position) {
  if (mHandle == nullptr) {
    return -1;
  }
  // Every seek reads the file anew, so a reader that seeks sees the file as it is now.
  mPosition = position;
  // With length 0 no position counts as buffered, which forces the next small read through refill.
  mBufferLength = 0;
  return 0;
}

u32 QoSerialFile::remaining() const {
  if (mHandle == nullptr || mPosition >= mSize) {
    return 0;
  }
  u64 left = mSize - mPosition;
  return left > QO_NONE ? QO_NONE : static_cast<u32>(left);
}

u32 QoSerialFile::readUpTo(u64 position, void* destination, u32 n) const {
  size_t got = 0;
  qopPreadAll(mDescriptor, destination, n, position, got);
  return static_cast<u32>(got);
}

// The file may have become shorter since it was opened: the buffer then holds what is
// left.
bool QoSerialFile::refill() {
  mBufferStart = mPosition;
  // Near the end only the bytes left are asked for: at position 20000 of a 20100-byte file, want
  // is 100.
  u32 want = remaining() < kBufferSize ? remaining() : kBufferSize;
  if (mBuffer.count() < kBufferSize) {
    mBuffer.resize(kBufferSize);
  }
  mBufferLength = want == 0 ? 0 : readUpTo(mPosition, mBuffer.data(), want);
  return mBufferLength > 0;
}

void QoSerialFile::take(void* destination, u32 n) {
  if (n == 0) {
    return;
  }
  bool ok = !failed() && n <= remaining();
  // Reads above 8192 bytes bypass the buffer, which keeps its old range. Smaller ones always fit
  // in one refill.
  if (ok && n > kBufferSize / 2) {
    ok = readUpTo(mPosition, destination, n) == n;
  } else if (ok) {
    // A value that straddles the buffer's end is loaded again whole: with bytes 0 to 16383
    // buffered, 4 bytes at 16382 would end at 16386, so refill starts a new buffer at 16382.
    bool buffered = mPosition >= mBufferStart && mPosition + n <= mBufferStart + mBufferLength;
    // The second length check matters when the file has shrunk, since remaining goes by the size
    // noted earlier.
    ok = buffered || (refill() && n <= mBufferLength);
    if (ok) {
      std::memcpy(destination, mBuffer.data() + (mPosition - mBufferStart), n);
    }
  }
  if (!ok) {
    // A direct read may have filled part of the destination before falling short; clearing all n
    // bytes hides that. The position stays where it was.
    std::memset(destination, 0, n);
    markFailed();
    return;
  }
  mPosition += n;
}

template <typename T>
QoSerialStream& QoSerialFile::readValue(T& value) {
  take(&value, sizeof(T));
  return *this;
}

QoSerialStream& QoSerialFile::writeBytes(const void* source, u32 n) {
  if (n == 0) {
    return *this;
  }
  if (mHandle == nullptr) {
    markFailed();
    return *this;
  }
  // The buffer may hold the bytes being replaced.
  mBufferLength = 0;
  size_t put = 0;
  bool whole = qopPwriteAll(mDescriptor, source, n, mPosition, &put);
  mPosition += put;
  if (mPosition > mSize) {
    mSize = mPosition;
  }
  if (!whole) {
    markFailed();
  }
  return *this;
}

QoSerialStream& QoSerialFile::readBytes(void* destination, u32 n) {
  if (destination != nullptr) {
    take(destination, n);
    return *this;
  }
  // A null destination skips n bytes without reading them, under the same end-of-file check as a
  // real read.
  if (failed() || n > remaining()) {
    markFailed();
    return *this;
  }
  mPosition += n;
  return *this;
}

QoSerialStream& QoSerialFile::write(const char16_t*) { return *this; }

QoSerialStream& QoSerialFile::write(const char* text) {
  if (text == nullptr) {
    // Null is stored as an empty text, a single NUL byte, so it reads back as "" and not as null.
    text = "";
  }
  return writeBytes(text, static_cast<u32>(std::strlen(text)) + 1);
}

QoSerialStream& QoSerialFile::write(bool value) {
  u8 byte = value ? 1 : 0;
  return writeBytes(&byte, 1);
}

QoSerialStream& QoSerialFile::write(double value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(float value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(i64 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(i32 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(i16 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(i8 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(u64 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(u32 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(u16 value) { return writeBytes(&value, sizeof value); }
QoSerialStream& QoSerialFile::write(u8 value) { return writeBytes(&value, sizeof value); }

QoSerialStream& QoSerialFile::read(const char16_t*&) { return *this; }

// A text has no length before it: the buffer is searched for its NUL, refilled as the
// text goes on, up to the end of the file or one byte past the text limit.
QoSerialStream& QoSerialFile::readText(QoVector<char>& text) {
  text.clear();
  bool ended = false;
  while (!failed() && !ended) {
    bool buffered = mPosition >= mBufferStart && mPosition < mBufferStart + mBufferLength;
    if (!buffered && !refill()) {
      markFailed();
      break;
    }
    const u8* from = mBuffer.data() + (mPosition - mBufferStart);
    u32 available = static_cast<u32>(mBufferStart + mBufferLength - mPosition);
    const void* nul = std::memchr(from, 0, available);
    u32 length = nul == nullptr ? available : static_cast<u32>(static_cast<const u8*>(nul) - from);
    u32 at = text.count();
    if (static_cast<u64>(at) + length > mTextLimit) {
      length = mTextLimit + 1 - at;
      nul = nullptr;
      markFailed();
    }
    text.resize(at + length);
    std::memcpy(text.data() + at, from, length);
    ended = nul != nullptr;
    mPosition += length + (ended ? 1 : 0);
  }
  text.push_back(0);
  return *this;
}

QoSerialStream& QoSerialFile::read(const char*& text) {
  readText(mText);
  text = mText.data();
  return *this;
}

QoSerialStream& QoSerialFile::read(bool& value) {
  // Read as a byte first, because a bool object holding a raw value other than 0 or 1 would be
  // undefined; any nonzero byte gives true.
  u8 byte = 0;
  take(&byte, 1);
  value = byte != 0;
  return *this;
}

QoSerialStream& QoSerialFile::read(double& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(float& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(i64& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(i32& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(i16& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(i8& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(u64& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(u32& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(u16& value) { return readValue(value); }
QoSerialStream& QoSerialFile::read(u8& value) { return readValue(value); }
