// DlIdVector: a growable array of atom ids whose storage comes from the DL block pool
// (dl_block_pool.h): the elements of a DL array. It starts without storage, takes a
// block of four ids at the first append and doubles when full.
//
//   DlIdVector ids;
//   ids.push_back(atom.id());
//   for (u32 id : ids) { ... }
#pragma once

#include "libs/datalang/dl_block_pool.h"
#include "libs/runtime/qo_types.h"

class DlIdVector {
 public:
  DlIdVector() = default;
  ~DlIdVector() { dlBlocks.free(mData, mCapacity * sizeof(u32)); }
  DlIdVector(const DlIdVector&) = delete;
  DlIdVector& operator=(const DlIdVector&) = delete;

  void push_back(u32 id) {
    if (mCount == mCapacity) [[unlikely]] {
      grow();
    }
    mData[mCount++] = id;
  }
  // Forgets every id; the storage stays.
  void clear() { mCount = 0; }

  u32& operator[](u32 index) { return mData[index]; }
  u32 operator[](u32 index) const { return mData[index]; }
  u32 count() const { return mCount; }
  u32* begin() { return mData; }
  u32* end() { return mData + mCount; }
  const u32* begin() const { return mData; }
  const u32* end() const { return mData + mCount; }

 private:
  // Out of line: the common append stays small.
  void grow();

  u32* mData = nullptr;
  u32 mCount = 0;
  u32 mCapacity = 0;
};
