// QoRing: a first-in-first-out ring of plain items whose capacity is a power of two,
// so every access is a mask. Head and tail are free-running u32 indices (the count is
// tail - head, modulo 2 to the 32); item i is data[(head + i) & mask]. A ring starts
// with 32 slots and grows only when full, to the next power of two, keeping its order.
// Storage comes from the allocation hooks. It takes no lock: its owner guards it.
//
//   QoRing<u32> recent;
//   recent.push(sample);
//   u32 oldest;
//   if (!recent.isEmpty()) recent.pop(oldest);
#pragma once

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_types.h"

template <typename T>
class QoRing {
  static_assert(std::is_trivially_copyable_v<T>, "QoRing holds plain items");

 public:
  static constexpr u32 kInitialCapacity = 32;
  // The largest power of two whose count tail - head still tells full from empty.
  static constexpr u32 kMaxCapacity = 0x80000000u;

  QoRing() { reserve(kInitialCapacity); }
  ~QoRing() { qoMemFree(mData); }
  QoRing(const QoRing&) = delete;
  QoRing& operator=(const QoRing&) = delete;

  u32 count() const { return mTail - mHead; }
  u32 capacity() const { return mMask + 1; }
  bool isEmpty() const { return mTail == mHead; }
  bool isFull() const { return count() == mMask + 1; }
  u32 head() const { return mHead; }
  u32 tail() const { return mTail; }

  // Item i, counted from the oldest; i must be below count().
  T& operator[](u32 i) { return mData[(mHead + i) & mMask]; }
  const T& operator[](u32 i) const { return mData[(mHead + i) & mMask]; }

  // Appends item as the newest; a full ring first grows to the next power of two.
  // item may live in the ring: it is copied aside before the storage moves.
  void push(const T& item) {
    if (isFull()) [[unlikely]] {
      T copy = item;
      reserve(count() + 1);
      mData[mTail++ & mMask] = copy;
      return;
    }
    mData[mTail++ & mMask] = item;
  }

  // Takes the oldest item into out. On an empty ring out receives the item in slot 0 of
  // the storage (zero until that slot is first used) and the ring is unchanged; callers
  // test isEmpty first. True when an item was taken.
  bool pop(T& out) {
    if (isEmpty()) {
      out = mData[0];
      return false;
    }
    out = mData[mHead++ & mMask];
    return true;
  }

  // True when an item equal to value is in the ring (searched from the oldest).
  bool find(const T& value) const {
    for (u32 i = 0; i < count(); ++i) {
      if ((*this)[i] == value) {
        return true;
      }
    }
    return false;
  }

  // Moves the items, in order, into new zero-filled storage of the smallest power of two
  // that is at least n (n = 0 counts as 2), with head 0 and tail the count. n is never
  // taken below the count, so no item is lost; beyond the largest capacity the program
  // ends as on a failed allocation.
  void reserve(u32 n) {
    u32 items = count();
    u32 wanted = n == 0 ? 2 : n;
    u32 slots = roundUp(wanted < items ? items : wanted);
    T* storage = allocate(slots);
    for (u32 i = 0; i < items; ++i) {
      storage[i] = (*this)[i];
    }
    qoMemFree(mData);
    mData = storage;
    mMask = slots - 1;
    mHead = 0;
    mTail = items;
  }

 private:
  static u32 roundUp(u32 n) {
    if (n > kMaxCapacity) {
      qoMemAllocFailed(u64{n} * sizeof(T), ENOMEM);
    }
    u32 slots = 1;
    while (slots < n) {
      slots <<= 1;
    }
    return slots;
  }

  static T* allocate(u32 slots) {
    u64 bytes = u64{slots} * sizeof(T);
    if (bytes > QO_NONE) {
      qoMemAllocFailed(bytes, ENOMEM);
    }
    void* block = qoMemAlloc(static_cast<u32>(bytes));
    std::memset(block, 0, bytes);
    return static_cast<T*>(block);
  }

  u32 mHead = 0;
  u32 mTail = 0;
  u32 mMask = 0;
  T* mData = nullptr;
};
