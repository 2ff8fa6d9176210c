// QoVector: the system's growable array of plain items (ids, symbols, pointers,
// small records). Starts with room for 16 items, doubles when full, never shrinks
// before it is destroyed, so indices stay valid. Storage comes from the allocation
// hooks. Items are copied bytewise.
//
//   QoVector<u32> ids;
//   u32 at = ids.push_back(7);   // index of the new item
#pragma once

#include <cstring>
#include <type_traits>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_types.h"

template <typename T>
class QoVector {
  static_assert(std::is_trivially_copyable_v<T>, "QoVector holds plain items");

 public:
  static constexpr u32 kInitialCapacity = 16;

  QoVector() { allocateInitial(); }
  ~QoVector() { release(); }

  QoVector(const QoVector& other) : QoVector() { assign(other); }
  QoVector& operator=(const QoVector& other) {
    if (this != &other) {
      assign(other);
    }
    return *this;
  }

  // Appends a copy of item (which may live in this vector) and returns its index.
  u32 push_back(const T& item) {
    if (mCount == mCapacity) {
      T copy = item;
      grow();
      mData[mCount] = copy;
    } else {
      mData[mCount] = item;
    }
    return mCount++;
  }

  // Appends item unless an equal item is already present.
  void pushUnique(const T& item) {
    for (u32 i = 0; i < mCount; ++i) {
      if (std::memcmp(&mData[i], &item, sizeof(T)) == 0) {
        return;
      }
    }
    push_back(item);
  }

  // Sets the count to n; grows the storage to exactly n items (at least 2) when smaller.
  void resize(u32 n) {
    if (n > mCapacity) {
      reallocate(n < 2 ? 2 : n);
    }
    mCount = n;
  }

  // Forgets every item; the storage stays.
  void clear() { mCount = 0; }

  T& operator[](u32 index) { return mData[index]; }
  const T& operator[](u32 index) const { return mData[index]; }
  T& back() { return mData[mCount - 1]; }
  const T& back() const { return mData[mCount - 1]; }

  u32 count() const { return mCount; }
  u32 capacity() const { return mCapacity; }
  bool empty() const { return mCount == 0; }
  T* data() { return mData; }
  const T* data() const { return mData; }
  T* begin() { return mData; }
  T* end() { return mData + mCount; }
  const T* begin() const { return mData; }
  const T* end() const { return mData + mCount; }

 private:
  void allocateInitial() {
    void* block = nullptr;
    if (qoMemRecycleGet(&block, sizeof(T) * kInitialCapacity, 0) == 0) {
      block = qoMemAlloc(sizeof(T) * kInitialCapacity);
    }
    mData = static_cast<T*>(block);
    mCapacity = kInitialCapacity;
  }

  void grow() { reallocate(mCapacity == 0 ? kInitialCapacity : mCapacity * 2); }

  // Byte counts beyond the 32-bit range go to the allocation failure path.
  void reallocate(u64 items) {
    u64 bytes = items * sizeof(T);
    u32 size = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(bytes);
    mData = static_cast<T*>(qoMemRealloc(mData, size, mCapacity * sizeof(T)));
    mCapacity = static_cast<u32>(items);
  }

  void assign(const QoVector& other) {
    if (other.mCount > mCapacity) {
      reallocate(other.mCount);
    }
    if (other.mCount > 0) {
      std::memcpy(mData, other.mData, sizeof(T) * other.mCount);
    }
    mCount = other.mCount;
  }

  void release() {
    if (mData != nullptr && !qoMemRecyclePut(mData, mCapacity * sizeof(T), 0)) {
      qoMemFree(mData);
    }
    mData = nullptr;
  }

  u32 mCount = 0;
  u32 mCapacity = 0;
  T* mData = nullptr;
};
