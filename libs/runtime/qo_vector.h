// QoVector: the system's growable array of plain items (ids, symbols, pointers,
// small records). Starts with room for 16 items, doubles when full and never shrinks
// before it is destroyed, so indices stay valid and appends are amortised constant
// time. Storage comes from the allocation hooks; items are copied bytewise. It takes no
// lock and never fails: growth beyond the 32-bit byte range ends the program like any
// failed allocation.
//
// The optional element constructor gives new items an initial value: every slot of
// fresh storage, and the items that resize adds, go through it.
//
//   QoVector<u32> ids;
//   u32 at = ids.push_back(7);          // index of the new item
//   QoVector<u32, qoZeroWord> counts;   // new items start at 0 (qo_word.h)
#pragma once

#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "libs/runtime/qo_mem.h"
#include "libs/runtime/qo_types.h"

// kInitItem: nullptr (items uninitialised) or a function void(T*) that constructs an item.
template <typename T, auto kInitItem = nullptr>
class QoVector {
  static_assert(std::is_trivially_copyable_v<T>, "QoVector holds plain items");
  static constexpr bool kHasInit = !std::is_same_v<decltype(kInitItem), std::nullptr_t>;
  static_assert(!kHasInit || std::is_invocable_v<decltype(kInitItem), T*>,
                "the element constructor takes a pointer to the item");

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

  // Appends a copy of item and returns its index. item may live in this vector's own
  // storage: it is copied aside before the storage moves.
  u32 push_back(const T& item) {
    u32 index = mCount;
    if (index == mCapacity) [[unlikely]] {
      return pushGrowing(item);
    }
    // The count is written after the item: a u32 item may alias the count, so the
    // compiler must not keep an earlier load of it across the store.
    mData[index] = item;
    mCount = index + 1;
    return index;
  }

  // Appends item unless an equal item is already present (searched from the front).
  void pushUnique(const T& item) {
    for (u32 i = 0; i < mCount; ++i) {
      if (equal(mData[i], item)) {
        return;
      }
    }
    push_back(item);
  }

  // Sets the count to n; grows the storage to exactly n items (at least 2) when it holds
  // fewer. Added items are uninitialised unless the vector has an element constructor.
  void resize(u32 n) {
    if (n > mCapacity) {
      reallocate(n < 2 ? 2 : n);
    }
    initItems(mCount, n);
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
  static bool equal(const T& a, const T& b) {
    if constexpr (std::equality_comparable<T>) {
      return a == b;
    } else {
      return std::memcmp(&a, &b, sizeof(T)) == 0;
    }
  }

  // The item arrives by value: that is the copy taken before the storage moves. The
  // call that moves it is a static function of the old storage and capacity, so this
  // part, inlined, still leaves the vector's address unescaped.
  u32 pushGrowing(T item) {
    u32 oldCapacity = mCapacity;
    mData = grownStorage(mData, oldCapacity);
    mCapacity = oldCapacity == 0 ? kInitialCapacity : oldCapacity * 2;
    initItems(oldCapacity, mCapacity);
    mData[mCount] = item;
    return mCount++;
  }

  // The storage of a vector of capacity items after one doubling.
  [[gnu::noinline]] static T* grownStorage(T* data, u32 capacity) {
    u64 items = capacity == 0 ? kInitialCapacity : u64{capacity} * 2;
    return resizedStorage(data, capacity, items);
  }

  // Storage whose byte size leaves the 32-bit range goes to the allocation failure path;
  // it is never cut to a smaller block.
  static u32 checkedBytes(u64 items) {
    u64 bytes = items * sizeof(T);
    if (items > QO_NONE || bytes > QO_NONE) {
      qoMemAllocFailed(bytes, ENOMEM);
    }
    return static_cast<u32>(bytes);
  }

  void allocateInitial() {
    void* block = nullptr;
    if (qoMemRecycleGet(&block, sizeof(T), 0) == 0) {
      block = qoMemAlloc(sizeof(T) * kInitialCapacity);
    }
    mData = static_cast<T*>(block);
    mCapacity = kInitialCapacity;
    initItems(0, mCapacity);
  }

  void reallocate(u64 items) {
    u32 oldCapacity = mCapacity;
    mData = resizedStorage(mData, oldCapacity, items);
    mCapacity = static_cast<u32>(items);
    initItems(oldCapacity, mCapacity);
  }

  static T* resizedStorage(T* data, u32 capacity, u64 items) {
    return static_cast<T*>(qoMemRealloc(data, checkedBytes(items), capacity * sizeof(T)));
  }

  void initItems(u32 from, u32 to) {
    if constexpr (kHasInit) {
      for (u32 i = from; i < to; ++i) {
        kInitItem(&mData[i]);
      }
    }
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
    releaseStorage(mData, mCapacity);
    mData = nullptr;
  }

  // Static, like every call that may stay out of line: a member call would pass the
  // vector's address, and then a u32 item stored through data could be the count, which
  // the compiler would have to keep in memory and store at every append (the
  // destructor's call on the unwinding path alone is enough for that).
  static void releaseStorage(T* data, u32 capacity) {
    if (data != nullptr && !qoMemRecyclePut(data, capacity * sizeof(T), 0)) {
      qoMemFree(data);
    }
  }

  u32 mCount = 0;
  u32 mCapacity = 0;
  T* mData = nullptr;
};
