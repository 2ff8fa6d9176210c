// QoOwnedVector: a growable array of objects that the vector owns. QoVector holds plain
// items only; this one holds each object through a pointer, takes it over from a
// std::unique_ptr and destroys it when the object is erased, the vector is cleared or the
// vector itself is destroyed. Indices behave as in QoVector: an erase moves the later
// objects one place forward, and the objects themselves never move. It takes no lock.
//
//   QoOwnedVector<Voice> voices;
//   u32 at = voices.push_back(std::make_unique<Voice>(sound));
//   voices[at]->mix(buffer, frames);
//   voices.erase(at);                   // destroys the voice
//   std::unique_ptr<Voice> kept = voices.take(0);   // hands one back out
#pragma once

#include <memory>

#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

template <typename T>
class QoOwnedVector {
 public:
  QoOwnedVector() = default;
  ~QoOwnedVector() { clear(); }
  QoOwnedVector(const QoOwnedVector&) = delete;
  QoOwnedVector& operator=(const QoOwnedVector&) = delete;
  // A move hands every object over; other is left empty.
  QoOwnedVector(QoOwnedVector&& other) { takeAllFrom(other); }
  QoOwnedVector& operator=(QoOwnedVector&& other) {
    if (this != &other) {
      clear();
      takeAllFrom(other);
    }
    return *this;
  }

  // Takes item over and returns its index.
  u32 push_back(std::unique_ptr<T> item) { return mItems.push_back(item.release()); }

  // Destroys the object at index; the later ones move one place forward.
  void erase(u32 index) { take(index).reset(); }

  // Removes the object at index without destroying it and hands it to the caller.
  std::unique_ptr<T> take(u32 index) {
    std::unique_ptr<T> item(mItems[index]);
    u32 count = mItems.count();
    for (u32 i = index + 1; i < count; ++i) {
      mItems[i - 1] = mItems[i];
    }
    mItems.resize(count - 1);
    return item;
  }

  // Destroys the object at index, if any, and puts item (null by default) in its place;
  // no other object moves. An index at or past the count first grows the vector with
  // null places up to it, so a table indexed by something else (a node, an id) keeps
  // its places this way. Returns item, borrowed.
  T* reset(u32 index, std::unique_ptr<T> item = nullptr) {
    if (index >= mItems.count()) {
      resize(index + 1);
    }
    T* old = mItems[index];
    mItems[index] = item.release();
    delete old;
    return mItems[index];
  }

  // Sets the count to n: places added hold null, the objects beyond n are destroyed,
  // the last first.
  void resize(u32 n) {
    while (mItems.count() > n) {
      T* item = mItems.back();
      mItems.resize(mItems.count() - 1);
      delete item;
    }
    while (mItems.count() < n) {
      mItems.push_back(nullptr);
    }
  }

  // Destroys every object, the last first; the storage stays.
  void clear() { resize(0); }

  // The object at index, borrowed; null for a place that holds none.
  T* operator[](u32 index) const { return mItems[index]; }
  u32 count() const { return mItems.count(); }
  bool empty() const { return mItems.empty(); }
  // The objects as pointers, for range loops: for (Voice* voice : voices).
  T* const* begin() const { return mItems.begin(); }
  T* const* end() const { return mItems.end(); }

 private:
  void takeAllFrom(QoOwnedVector& other) {
    mItems = other.mItems;
    other.mItems.clear();
  }

  QoVector<T*> mItems;
};
