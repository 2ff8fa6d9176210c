// Serial streams: typed values to and from a byte sequence in their raw little-endian
// machine form, with no tags and no lengths; a text carries its NUL and a wide text
// (16-bit units) its zero unit. QoSerialStream is the interface every user writes and
// reads through; QoSerialObj (memory) and the file stream implement it on QoSerialBase.
//
// Reads are checked: a read that needs more bytes than remain, or a text without its
// terminator, gives zeros (an empty text) and sets the stream's failure flag, which stays
// set; every later read then gives zeros as well. The stream's data may come from a USB
// drive or a download server, so readers that take a count from the stream compare it
// with remaining() before they size anything by it, and test failed() after a block of
// reads rather than after every call.
//
//   QoSerialObj out(64);
//   out.write(u32{258}).write("abc").write(true);     // 02 01 00 00 61 62 63 00 01
//   u32 n; const char* text; bool flag;
//   out.read(n).read(text).read(flag);
//   if (out.failed()) ...
//
// QoSerialBase also holds the tables that let a graph of objects be written and read by
// reference: a writer asks objectIndex for the number to write for an object; a reader
// registers each object it rebuilds under its number and requests the object of each
// number it meets, before or after that object is registered.
#pragma once

#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "serial streams store values in the processor's form, which must be little-endian");

class QoSerialStream {
 public:
  virtual ~QoSerialStream() = default;

  // A null text writes an empty one.
  virtual QoSerialStream& write(const char16_t* text) = 0;
  virtual QoSerialStream& write(const char* text) = 0;
  virtual QoSerialStream& write(bool value) = 0;
  virtual QoSerialStream& write(double value) = 0;
  virtual QoSerialStream& write(float value) = 0;
  virtual QoSerialStream& write(i64 value) = 0;
  virtual QoSerialStream& write(i32 value) = 0;
  virtual QoSerialStream& write(i16 value) = 0;
  virtual QoSerialStream& write(i8 value) = 0;
  virtual QoSerialStream& write(u64 value) = 0;
  virtual QoSerialStream& write(u32 value) = 0;
  virtual QoSerialStream& write(u16 value) = 0;
  virtual QoSerialStream& write(u8 value) = 0;
  // A plain char would be widened to an i32; say which width is meant.
  QoSerialStream& write(char) = delete;

  // A text read points at the stream's own storage and stays valid until the stream is
  // written to, read from as text again or destroyed.
  virtual QoSerialStream& read(const char16_t*& text) = 0;
  virtual QoSerialStream& read(const char*& text) = 0;
  virtual QoSerialStream& read(bool& value) = 0;
  virtual QoSerialStream& read(double& value) = 0;
  virtual QoSerialStream& read(float& value) = 0;
  virtual QoSerialStream& read(i64& value) = 0;
  virtual QoSerialStream& read(i32& value) = 0;
  virtual QoSerialStream& read(i16& value) = 0;
  virtual QoSerialStream& read(i8& value) = 0;
  virtual QoSerialStream& read(u64& value) = 0;
  virtual QoSerialStream& read(u32& value) = 0;
  virtual QoSerialStream& read(u16& value) = 0;
  virtual QoSerialStream& read(u8& value) = 0;

  // Copies n bytes to destination, or skips them when destination is null. When fewer
  // than n remain, destination gets n zero bytes and the stream fails.
  virtual QoSerialStream& readBytes(void* destination, u32 n) = 0;
  virtual QoSerialStream& writeBytes(const void* source, u32 n) = 0;

  // True once a read has run short; stays true until clearFailure (or a reset).
  virtual bool failed() const = 0;
  // Marks the stream failed: for readers that refuse what they read (a count that the
  // data cannot hold, a table that contradicts itself).
  virtual void markFailed() = 0;
  // Bytes left to read.
  virtual u32 remaining() const = 0;
};

class QoSerialBase : public QoSerialStream {
 public:
  // Object numbers above this are refused (the stream fails): a number comes from the
  // stream and sizes the reading tables.
  static constexpr u32 kMaxObjectNumber = 1u << 20;

  QoSerialBase();
  QoSerialBase(const QoSerialBase& other) = default;
  QoSerialBase& operator=(const QoSerialBase&) = delete;
  ~QoSerialBase() override = default;

  // Writing: the number that stands for object, handed out in first-use order from 0.
  u32 objectIndex(const void* object);
  // Reading: object is what number stands for; every pending request for number receives
  // it. A null object counts as not registered.
  void registerObject(u32 number, void* object);
  // Reading: *slot receives the object of number now when it is registered, else when
  // registerObject names it.
  void requestObject(u32 number, void** slot);
  // Empties every table and clears the failure flag.
  void reset();

  bool failed() const override { return mFailed; }
  void markFailed() override { mFailed = true; }
  void clearFailure() { mFailed = false; }

 private:
  u32 findWritten(std::uintptr_t address) const;
  void growWrittenIndex();
  bool acceptNumber(u32 number);

  // Writing: the address of each number, and an open-addressing index from an address to
  // its number (all ones for an empty bucket), at most half full.
  QoVector<std::uintptr_t> mWritten;
  QoVector<u32> mWrittenIndex;
  // Reading: the object of each number (0 while unregistered).
  QoVector<std::uintptr_t> mObjects;
  // Pending requests: per number the newest pending request entry; per entry its slot
  // and the next (older) entry of the same number; entries that are free again.
  QoVector<u32> mPendingHead;
  QoVector<std::uintptr_t> mRequestSlot;
  QoVector<u32> mRequestNext;
  QoVector<u32> mFreeRequests;
  bool mFailed = false;
};
