#include "libs/qof/src/qof_serial_file.h"

#include <sys/stat.h>

#include <cstring>

#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_vector.h"

namespace {

// The text of the latest text read of any QoSerialFile, with its NUL.
QoVector<char>& sharedText() {
  static QoVector<char> text;
  return text;
}

}  // namespace

QoSerialFile::QoSerialFile(const QofPath& path, bool readOnly) {
  // "r+b" updates an existing file in place; a serial file never creates one.
  mHandle = std::fopen(path.text(), readOnly ? "rb" : "r+b");
  if (mHandle == nullptr) {
    return;
  }
  struct stat info;
  // A directory opens on this system but not as a file anywhere else: no handle.
  if (fstat(fileno(mHandle), &info) != 0 || S_ISDIR(info.st_mode)) {
    std::fclose(mHandle);
    mHandle = nullptr;
    return;
  }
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
  int result = fseeko(mHandle, static_cast<off_t>(position), SEEK_SET);
  if (result == 0) {
    mPosition = position;
    mLastAccess = LastAccess::kNone;
  }
  return result;
}

u32 QoSerialFile::remaining() const {
  if (mHandle == nullptr || mPosition >= mSize) {
    return 0;
  }
  u64 left = mSize - mPosition;
  return left > QO_NONE ? QO_NONE : static_cast<u32>(left);
}

void QoSerialFile::switchTo(LastAccess access) {
  if (mLastAccess != LastAccess::kNone && mLastAccess != access) {
    fseeko(mHandle, 0, SEEK_CUR);
  }
  mLastAccess = access;
}

void QoSerialFile::take(void* destination, u32 n) {
  if (n == 0) {
    return;
  }
  if (failed() || n > remaining()) {
    std::memset(destination, 0, n);
    markFailed();
    return;
  }
  switchTo(LastAccess::kRead);
  size_t got = std::fread(destination, 1, n, mHandle);
  mPosition += got;
  if (got != n) {
    std::memset(destination, 0, n);
    markFailed();
  }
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
  switchTo(LastAccess::kWrite);
  size_t put = std::fwrite(source, 1, n, mHandle);
  mPosition += put;
  if (mPosition > mSize) {
    mSize = mPosition;
  }
  if (put != n) {
    markFailed();
  }
  return *this;
}

QoSerialStream& QoSerialFile::readBytes(void* destination, u32 n) {
  if (destination != nullptr) {
    take(destination, n);
    return *this;
  }
  if (failed() || n > remaining() || seek(static_cast<u32>(mPosition + n)) != 0) {
    markFailed();
  }
  return *this;
}

QoSerialStream& QoSerialFile::write(const char16_t*) { return *this; }

QoSerialStream& QoSerialFile::write(const char* text) {
  if (text == nullptr) {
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

// Byte by byte, as a text has no length before it: the runtime's buffering makes each
// byte cheap.
QoSerialStream& QoSerialFile::read(const char*& text) {
  QoVector<char>& shared = sharedText();
  shared.clear();
  if (failed() || remaining() == 0) {
    markFailed();
    shared.push_back(0);
    text = shared.data();
    return *this;
  }
  switchTo(LastAccess::kRead);
  int c = 0;
  while ((c = getc_unlocked(mHandle)) > 0) {
    shared.push_back(static_cast<char>(c));
  }
  mPosition += shared.count() + (c == 0 ? 1 : 0);
  if (c != 0) {
    markFailed();
  }
  shared.push_back(0);
  text = shared.data();
  return *this;
}

QoSerialStream& QoSerialFile::read(bool& value) {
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
