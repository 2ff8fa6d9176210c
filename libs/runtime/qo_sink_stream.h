// Fan-out streams and the standard streams qoErr and qoOut.
//
// A QoSinkStream hands every raw write, whole, to each of its QoStreamSinks in list
// order and keeps only a short tail of its own text (at most 3072 bytes after a write;
// the latest 1024 after a trim), so it can run for the life of the process. It does
// not own its sinks.
//
// qoErr (standard error) and qoOut (standard output) are built before any other static
// initialiser runs and are never destroyed: at exit they are closed, and every write
// after that goes straight to the process's standard stream.
//
//   qoErr << "Failed to open \"" << path << "\"\n";
//   qoErr.addSink(logFileSink);
//
// Locking: with the lock flag set (the default), every raw write holds the stream's
// write lock while the lock-user count is not 0, so each raw write reaches the sinks
// whole. Writers that build one line from several writes hold the user lock
// (lock/unlock, or qoLockStream()/qoUnlockStream()) around it; the user lock is taken
// before the write lock.
#pragma once

#include <atomic>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStreamSink {
 public:
  virtual ~QoStreamSink() = default;
  // data holds length new bytes followed by a NUL.
  virtual void write(const char* data, u32 length) = 0;
  virtual void flush() = 0;
};

// Standard error: unbuffered, so every write reaches the process's stream at once.
class QoStderrSink : public QoStreamSink {
 public:
  constexpr QoStderrSink() = default;
  void write(const char* data, u32 length) override;
  void flush() override;
};

// Standard output: flushed after every write that ends in "\n".
class QoStdoutSink : public QoStreamSink {
 public:
  constexpr QoStdoutSink() = default;
  void write(const char* data, u32 length) override;
  void flush() override;
};

class QoSinkStream : public QoCbuf {
 public:
  // Thresholds of the tail: above kTrimAbove bytes only the last kKeepAfterTrim stay.
  static constexpr u32 kTrimAbove = 3072;
  static constexpr u32 kKeepAfterTrim = 1024;

  // An 8192-byte buffer, room for 16 sinks, both locks free, the lock flag set, open.
  QoSinkStream();
  explicit QoSinkStream(QoStreamSink& sink);
  ~QoSinkStream() override;
  QoSinkStream(const QoSinkStream&) = delete;
  QoSinkStream& operator=(const QoSinkStream&) = delete;

  // The same sink may be added twice; it then receives every write twice.
  void addSink(QoStreamSink& sink);
  // Removes the first occurrence, keeping the others in order; nothing when absent.
  void removeSink(QoStreamSink& sink);
  void clearSinks();
  // Ends the stream without freeing anything: writes from now on go straight to the
  // process's standard stream (standard error for qoErr, standard output otherwise).
  void close();

  QoStream& write(const void* data, u32 length) override;
  u32 column() override;
  void flush() override;
  // As QoCbuf's clear, but the lock flag stays set when it was, so writes keep locking.
  void clear() override;
  void lock() override;
  bool tryLock() override;
  void unlock() override;
  bool isOpen() override { return mOpen.load(std::memory_order_acquire) != 0; }
  u32 sinkCount() override { return mSinks.count(); }

 protected:
  int lastByte() override;

 private:
  void trimTail();
  // Takes the write lock when the lock flag is set and locking is in use.
  bool lockWrites();

  QoVector<QoStreamSink*> mSinks;
  QoMutex mUserLock;
  QoMutex mWriteLock;
  std::atomic<u8> mOpen{1};
  // The thread holding the user lock (0: none), so that unlock releases only a lock
  // its caller took.
  std::atomic<uintptr_t> mUserLockOwner{0};
};

// The sink objects: stateless, never destroyed.
extern QoStderrSink& qoStderrSink;
extern QoStdoutSink& qoStdoutSink;

// The standard streams, one sink each (qoStderrSink, qoStdoutSink).
extern QoSinkStream& qoErr;
extern QoSinkStream& qoOut;

// Writes length bytes (up to the first NUL) to the process's standard error, or to its
// standard output when toError is false (flushed when they end in "\n").
void qoWriteProcessStream(bool toError, const char* data, u32 length);
