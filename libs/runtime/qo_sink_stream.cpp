#include "libs/runtime/qo_sink_stream.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Room that a new fan-out stream reserves: its buffer starts at 8192 bytes.
constexpr u32 kSinkStreamReserve = 4096;

// Identifies the calling thread for the user-lock owner (never 0).
uintptr_t threadToken() {
  static thread_local char marker;
  return reinterpret_cast<uintptr_t>(&marker);
}

}  // namespace

void QoStderrSink::write(const char* data, u32 length) {
  size_t bytes = strnlen(data, length);
  if (bytes > 0) {
    std::fwrite(data, 1, bytes, stderr);
  }
}

void QoStderrSink::flush() {
  std::fflush(stderr);
}

void QoStdoutSink::write(const char* data, u32 length) {
  size_t bytes = strnlen(data, length);
  if (bytes > 0) {
    std::fwrite(data, 1, bytes, stdout);
  }
  if (length > 0 && data[length - 1] == '\n') {
    std::fflush(stdout);
  }
}

void QoStdoutSink::flush() {
  std::fflush(stdout);
}

QoSinkStream::QoSinkStream() {
  reserve(kSinkStreamReserve);
  mFormat.mFlags |= QO_STREAM_LOCK;
}

QoSinkStream::QoSinkStream(QoStreamSink& sink) : QoSinkStream() {
  mSinks.push_back(&sink);
}

QoSinkStream::~QoSinkStream() {
  mOpen.store(0, std::memory_order_release);
  mUserLock.reset();
  mWriteLock.reset();
}

bool QoSinkStream::lockWrites() {
  return (mFormat.mFlags & QO_STREAM_LOCK) != 0 && qoLockIfUsed(mWriteLock);
}

void QoSinkStream::addSink(QoStreamSink& sink) {
  bool taken = lockWrites();
  mSinks.push_back(&sink);
  qoUnlockIfTaken(mWriteLock, taken);
}

void QoSinkStream::removeSink(QoStreamSink& sink) {
  bool taken = lockWrites();
  u32 count = mSinks.count();
  for (u32 i = 0; i < count; ++i) {
    if (mSinks[i] == &sink) {
      for (u32 j = i + 1; j < count; ++j) {
        mSinks[j - 1] = mSinks[j];
      }
      mSinks.resize(count - 1);
      break;
    }
  }
  qoUnlockIfTaken(mWriteLock, taken);
}

void QoSinkStream::clearSinks() {
  bool taken = lockWrites();
  mSinks.clear();
  qoUnlockIfTaken(mWriteLock, taken);
}

void QoSinkStream::close() {
  mOpen.store(0, std::memory_order_release);
}

QoStream& QoSinkStream::write(const void* data, u32 length) {
  if (data == nullptr || length == 0) {
    return *this;
  }
  if (!isOpen()) {
    qoWriteProcessStream(this == &qoErr, static_cast<const char*>(data), length);
    return *this;
  }
  bool taken = lockWrites();
  u32 start = mCursor;
  appendBytes(data, length);
  for (QoStreamSink* sink : mSinks) {
    sink->write(mBuffer + start, mCursor - start);
  }
  // The flush follows the hand-off, so that it takes this write's bytes along.
  if (mFormat.mFlags & QO_STREAM_FLUSH) {
    for (QoStreamSink* sink : mSinks) {
      sink->flush();
    }
  }
  if (mCursor > kTrimAbove) {
    trimTail();
  }
  qoUnlockIfTaken(mWriteLock, taken);
  return *this;
}

void QoSinkStream::trimTail() {
  std::memmove(mBuffer, mBuffer + mCursor - kKeepAfterTrim, kKeepAfterTrim);
  std::memset(mBuffer + kKeepAfterTrim, 0, mSize - kKeepAfterTrim);
  setLength(kKeepAfterTrim);
}

u32 QoSinkStream::column() {
  bool taken = lockWrites();
  u32 result = QoCbuf::column();
  qoUnlockIfTaken(mWriteLock, taken);
  return result;
}

int QoSinkStream::lastByte() {
  bool taken = lockWrites();
  int result = QoCbuf::lastByte();
  qoUnlockIfTaken(mWriteLock, taken);
  return result;
}

void QoSinkStream::flush() {
  for (QoStreamSink* sink : mSinks) {
    sink->flush();
  }
}

void QoSinkStream::clear() {
  bool taken = lockWrites();
  u8 lockFlag = mFormat.mFlags & QO_STREAM_LOCK;
  clearText();
  mFormat = QoStreamFormatState();
  mFormat.mFlags = lockFlag;
  qoUnlockIfTaken(mWriteLock, taken);
}

void QoSinkStream::lock() {
  if (qoLockIfUsed(mUserLock)) {
    mUserLockOwner.store(threadToken(), std::memory_order_relaxed);
  }
}

bool QoSinkStream::tryLock() {
  bool taken = false;
  bool result = qoTryLockIfUsed(mUserLock, taken);
  if (taken) {
    mUserLockOwner.store(threadToken(), std::memory_order_relaxed);
  }
  return result;
}

void QoSinkStream::unlock() {
  uintptr_t owner = threadToken();
  if (mUserLockOwner.compare_exchange_strong(owner, 0, std::memory_order_relaxed)) {
    mUserLock.unlock();
  }
}

void qoWriteProcessStream(bool toError, const char* data, u32 length) {
  if (toError) {
    qoStderrSink.write(data, length);
  } else {
    qoStdoutSink.write(data, length);
  }
}

// The standard streams live in storage that is never destroyed: static destructors of
// other modules and threads still running at exit may write to them after they are
// closed, and such writes must find intact objects that send them to the process's
// standard streams.
namespace {

struct StandardStreams {
  QoStderrSink errSink;
  QoStdoutSink outSink;
  QoSinkStream err{errSink};
  QoSinkStream out{outSink};
};

union StandardStorage {
  constexpr StandardStorage() : mUnbuilt(0) {}
  ~StandardStorage() {}
  char mUnbuilt;
  StandardStreams mStreams;
};

constinit StandardStorage standardStorage;

// Built before every initialiser of default priority, whatever the link order, and so
// destroyed after all of them; destruction only closes the streams.
struct StandardStreamsLife {
  StandardStreamsLife() { new (&standardStorage.mStreams) StandardStreams; }
  ~StandardStreamsLife() {
    standardStorage.mStreams.err.close();
    standardStorage.mStreams.out.close();
  }
};

__attribute__((init_priority(101))) StandardStreamsLife standardStreamsLife;

}  // namespace

constinit QoStderrSink& qoStderrSink = standardStorage.mStreams.errSink;
constinit QoStdoutSink& qoStdoutSink = standardStorage.mStreams.outSink;
constinit QoSinkStream& qoErr = standardStorage.mStreams.err;
constinit QoSinkStream& qoOut = standardStorage.mStreams.out;
