/*
 * Keeps the two sides of object references. Writing maps an address to a number through a hash
 * index with linear probing. Reading maps a number to a rebuilt object and, for numbers not yet
 * registered, chains the waiting slots in a list that registerObject later fills. The lists are
 * indices into parallel vectors, with used entries recycled.
 */
#include "libs/runtime/qo_serial_stream.h"

namespace {

constexpr u32 kFirstIndexSize = 32;

// Fibonacci hashing of an address: the golden-ratio multiplier spreads the aligned low
// bits of heap addresses over the whole word; the high half picks the bucket.
u32 addressHash(std::uintptr_t address) {
  return static_cast<u32>((static_cast<u64>(address) * 0x9E3779B97F4A7C15ull) >> 32);
}

// The count must be a power of two, since findWritten masks with count - 1; doubling from 32 keeps
// it so.
void fillNone(QoVector<u32>& table, u32 count) {
  table.resize(count);
  for (u32& entry : table) {
    entry = QO_NONE;
  }
}

}  // namespace

QoSerialBase::QoSerialBase() {
  fillNone(mWrittenIndex, kFirstIndexSize);
}

// Returns the bucket holding address, or the empty one where it belongs. The loop ends because
// objectIndex keeps empty buckets in the index.
u32 QoSerialBase::findWritten(std::uintptr_t address) const {
  u32 mask = mWrittenIndex.count() - 1;
  for (u32 bucket = addressHash(address) & mask;; bucket = (bucket + 1) & mask) {
    u32 number = mWrittenIndex[bucket];
    if (number == QO_NONE || mWritten[number] == address) {
      return bucket;
    }
  }
}

void QoSerialBase::growWrittenIndex() {
  fillNone(mWrittenIndex, mWrittenIndex.count() * 2);
  for (u32 number = 0; number < mWritten.count(); ++number) {
    mWrittenIndex[findWritten(mWritten[number])] = number;
  }
}

u32 QoSerialBase::objectIndex(const void* object) {
  std::uintptr_t address = reinterpret_cast<std::uintptr_t>(object);
  u32 bucket = findWritten(address);
  if (mWrittenIndex[bucket] != QO_NONE) {
    return mWrittenIndex[bucket];
  }
  u32 number = mWritten.push_back(address);
  mWrittenIndex[bucket] = number;
  // The 17th address makes 34 > 32, so the index grows to 64. The new address is already in
  // mWritten, so the rebuild places it too.
  if (mWritten.count() * 2 > mWrittenIndex.count()) {
    growWrittenIndex();
  }
  return number;
}

bool QoSerialBase::acceptNumber(u32 number) {
  if (number > kMaxObjectNumber) {
    markFailed();
    return false;
  }
  return true;
}

void QoSerialBase::registerObject(u32 number, void* object) {
  if (!acceptNumber(number)) {
    return;
  }
  while (mObjects.count() <= number) {
    mObjects.push_back(0);
  }
  mObjects[number] = reinterpret_cast<std::uintptr_t>(object);
  // A null object leaves its requests pending for a later registration.
  if (object == nullptr || number >= mPendingHead.count()) {
    return;
  }
  for (u32 entry = mPendingHead[number]; entry != QO_NONE; entry = mRequestNext[entry]) {
    *reinterpret_cast<void**>(mRequestSlot[entry]) = object;
    // The entry's mRequestNext stays intact here, so the loop can still step on from it.
    mFreeRequests.push_back(entry);
  }
  mPendingHead[number] = QO_NONE;
}

void QoSerialBase::requestObject(u32 number, void** slot) {
  if (!acceptNumber(number)) {
    return;
  }
  if (number < mObjects.count() && mObjects[number] != 0) {
    *slot = reinterpret_cast<void*>(mObjects[number]);
    return;
  }
  // The slot is left untouched until registration and written through then, so it must stay at the
  // same address.
  while (mPendingHead.count() <= number) {
    mPendingHead.push_back(QO_NONE);
  }
  u32 entry;
  if (mFreeRequests.empty()) {
    entry = mRequestSlot.push_back(0);
    mRequestNext.push_back(QO_NONE);
  } else {
    entry = mFreeRequests.back();
    mFreeRequests.resize(mFreeRequests.count() - 1);
  }
  mRequestSlot[entry] = reinterpret_cast<std::uintptr_t>(slot);
  mRequestNext[entry] = mPendingHead[number];
  mPendingHead[number] = entry;
}

void QoSerialBase::reset() {
  mWritten.clear();
  // Keeps the grown size and empties the buckets, whose numbers would otherwise index the cleared
  // mWritten.
  fillNone(mWrittenIndex, mWrittenIndex.count());
  mObjects.clear();
  mPendingHead.clear();
  mRequestSlot.clear();
  mRequestNext.clear();
  mFreeRequests.clear();
  mFailed = false;
}
