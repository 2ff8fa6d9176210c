// QoStaticVector: a table of entries with stable indices. Freed indices go on a free
// list and are handed out again last-in-first-out, so the table stays as long as the
// peak number of live entries and an index, once handed out, names its entry until it
// is freed. An index is live when it is below count() and not on the free list. The DL
// atom database keeps its type codes here (T = u32) and its pools their objects
// (T = a pointer). No lock is taken.
//
//   QoStaticVector<u32> types;
//   u32 id = types.allocIndex(code);
//   types[id] = otherCode;
//   types.freeIndex(id);                // the caller resets what the entry stood for
#pragma once

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

template <typename T = u32>
class QoStaticVector {
 public:
  // Names an entry for the dump (the DL atom database passes its type names).
  using EntryNamer = const char* (*)(T entry);

  // Stores value at the most recently freed index, or appends it when none is free;
  // returns the index.
  u32 allocIndex(const T& value) {
    if (mFreeList.empty()) {
      return mEntries.push_back(value);
    }
    u32 index = mFreeList.back();
    mFreeList.resize(mFreeList.count() - 1);
    mEntries[index] = value;
    return index;
  }

  // Puts index on the free list. An index at or beyond count() was never handed out and
  // is ignored, so that it can never be handed out and written beyond the table.
  void freeIndex(u32 index) {
    if (index < mEntries.count()) {
      mFreeList.push_back(index);
    }
  }

  T& operator[](u32 index) { return mEntries[index]; }
  const T& operator[](u32 index) const { return mEntries[index]; }

  // The number of entries ever appended, live or free.
  u32 count() const { return mEntries.count(); }
  u32 freeCount() const { return mFreeList.count(); }
  u32 liveCount() const { return mEntries.count() - mFreeList.count(); }

  bool isLive(u32 index) const {
    if (index >= mEntries.count()) {
      return false;
    }
    for (u32 freed : mFreeList) {
      if (freed == index) {
        return false;
      }
    }
    return true;
  }

  // "QoStaticVector( sz: <live> mi: <count> ne: <free>): ", then every live entry in
  // ascending index order as nameOf names it, each followed by ", ", then "\n". The
  // numbers are written in base 10; the stream's format state is restored.
  void dump(QoStream& stream, EntryNamer nameOf) const {
    QoVector<u8, zeroByte> onFreeList;
    onFreeList.resize(mEntries.count());
    for (u32 index : mFreeList) {
      onFreeList[index] = 1;
    }
    QoStreamFormatState saved;
    stream << qoSaveFormat(saved) << qoDec();
    stream << "QoStaticVector( sz: " << liveCount() << " mi: " << count() << " ne: " << freeCount()
           << "): ";
    for (u32 index = 0; index < mEntries.count(); ++index) {
      if (onFreeList[index] == 0) {
        stream << nameOf(mEntries[index]) << ", ";
      }
    }
    stream << qoRestoreFormat(saved) << "\n";
  }

 private:
  static void zeroByte(u8* byte) { *byte = 0; }

  QoVector<T> mEntries;
  QoVector<u32> mFreeList;
};
