// DlIdMap: a small hash map from 32-bit ids (never all ones) to 32-bit values, for the
// walks over DL trees that must remember what they have met: the atoms and names already
// listed, the mimics already searched, the copies made by a clone, the arrays already
// checked. Open addressing with linear probing; it doubles at half load and never
// shrinks. Main thread only.
//
//   DlIdMap seen;
//   if (seen.insert(atomId)) { ...first meeting... }
//   u32 copy = memo.find(source);   // QO_NONE when absent
#pragma once

#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlIdMap {
 public:
  DlIdMap() { mEntries.resize(kInitialSize); }

  // Stores value under key unless key is present; true when key was added.
  bool insert(u32 key, u32 value = 0) {
    u32 at = place(key);
    if (mEntries[at].mKey == key) {
      return false;
    }
    mEntries[at] = Entry{key, value};
    if (++mCount * 2 > mEntries.count()) {
      grow();
    }
    return true;
  }

  // Stores value under key, replacing what it had.
  void set(u32 key, u32 value) {
    if (!insert(key, value)) {
      mEntries[place(key)].mValue = value;
    }
  }

  // The value under key, or QO_NONE.
  u32 find(u32 key) const {
    const Entry& entry = mEntries[place(key)];
    return entry.mKey == key ? entry.mValue : QO_NONE;
  }

  bool contains(u32 key) const { return mEntries[place(key)].mKey == key; }
  u32 count() const { return mCount; }

 private:
  static constexpr u32 kInitialSize = 16;

  struct Entry {
    u32 mKey;
    u32 mValue;
  };
  static void emptyEntry(Entry* entry) { entry->mKey = QO_NONE; }

  // The slot that holds key, or the empty slot where it would go. Fibonacci hashing
  // (2^32 divided by the golden ratio) takes the top bits of the product, which depend
  // on every bit of the key.
  u32 place(u32 key) const {
    u32 size = mEntries.count();
    u32 mask = size - 1;
    u32 at = static_cast<u32>((key * 0x9E3779B1u) >> (32 - __builtin_ctz(size)));
    while (mEntries[at].mKey != key && mEntries[at].mKey != QO_NONE) {
      at = (at + 1) & mask;
    }
    return at;
  }

  void grow() {
    QoVector<Entry, emptyEntry> old(mEntries);
    mEntries.clear();
    mEntries.resize(old.count() * 2);
    for (const Entry& entry : old) {
      if (entry.mKey != QO_NONE) {
        mEntries[place(entry.mKey)] = entry;
      }
    }
  }

  QoVector<Entry, emptyEntry> mEntries;
  u32 mCount = 0;
};
