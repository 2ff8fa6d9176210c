#include "libs/datalang/dl_member_table.h"

#include <cerrno>

#include "libs/datalang/dl_block_pool.h"
#include "libs/runtime/qo_mem.h"

namespace {

constexpr u32 kFirstSlots = 4;

}  // namespace

DlMemberTable::~DlMemberTable() {
  dlBlocks.free(mSlots, mSlotCapacity * sizeof(Slot));
  freeIndex();
}

u32 DlMemberTable::find(u32 name) const {
  if (mIndex == nullptr) {
    return scan(name);
  }
  u32 mask = mIndexCapacity - 1;
  for (u32 at = home(name);; at = (at + 1) & mask) {
    u32 slot = mIndex[at];
    if (slot == QO_NONE || mSlots[slot].mName == name) {
      return slot;
    }
  }
}

// A free slot never matches: its link is not kLive.
u32 DlMemberTable::scan(u32 name) const {
  for (u32 slot = 0; slot < mSlotCount; ++slot) {
    if (mSlots[slot].mName == name && mSlots[slot].mNextFree == kLive) {
      return slot;
    }
  }
  return QO_NONE;
}

u32 DlMemberTable::insert(u32 name) {
  u32 slot = find(name);
  if (slot != QO_NONE) {
    return slot;
  }
  slot = newSlot(name);
  if (slot == QO_NONE) {
    return QO_NONE;
  }
  if (mIndex != nullptr) {
    index(slot);
  } else if (liveCount() > kScanLimit) {
    u32 capacity = 1;
    while (capacity < 4 * liveCount()) {
      capacity *= 2;
    }
    rebuildIndex(capacity);
  }
  return slot;
}

u32 DlMemberTable::newSlot(u32 name) {
  u32 slot = mFreeHead;
  if (slot != QO_NONE) {
    mFreeHead = mSlots[slot].mNextFree;
    --mFreeCount;
  } else {
    if (mSlotCount == mSlotCapacity && !grow()) {
      return QO_NONE;
    }
    slot = mSlotCount++;
  }
  mSlots[slot] = Slot{name, QO_NONE, kLive};
  return slot;
}

bool DlMemberTable::grow() {
  if (mSlotCount >= kLive - 1) {
    return false;
  }
  mSlots = static_cast<Slot*>(dlBlocks.growItems(mSlots, mSlotCapacity, sizeof(Slot), kFirstSlots));
  return true;
}

void DlMemberTable::erase(u32 slot) {
  if (!isLive(slot)) {
    return;
  }
  if (mIndex != nullptr) {
    unindex(slot);
  }
  mSlots[slot] = Slot{0, QO_NONE, mFreeHead};
  mFreeHead = slot;
  ++mFreeCount;
}

void DlMemberTable::clear() {
  mSlotCount = 0;
  mFreeCount = 0;
  mFreeHead = QO_NONE;
  freeIndex();
}

u32 DlMemberTable::home(u32 name) const { return (name * 0x9E3779B1u) >> mIndexShift; }

// The slot is live already; the index doubles before it is more than half full.
void DlMemberTable::index(u32 slot) {
  if (liveCount() * 2 > mIndexCapacity) {
    rebuildIndex(mIndexCapacity * 2);
    return;
  }
  u32 mask = mIndexCapacity - 1;
  u32 at = home(mSlots[slot].mName);
  while (mIndex[at] != QO_NONE) {
    at = (at + 1) & mask;
  }
  mIndex[at] = slot;
}

// Takes the slot's entry out and moves later entries of the same run back into the gap,
// so that no probe from a later entry's home meets an empty place before it.
void DlMemberTable::unindex(u32 slot) {
  u32 mask = mIndexCapacity - 1;
  u32 hole = home(mSlots[slot].mName);
  while (mIndex[hole] != slot) {
    hole = (hole + 1) & mask;
  }
  for (u32 at = (hole + 1) & mask; mIndex[at] != QO_NONE; at = (at + 1) & mask) {
    u32 from = home(mSlots[mIndex[at]].mName);
    if (((at - from) & mask) >= ((at - hole) & mask)) {
      mIndex[hole] = mIndex[at];
      hole = at;
    }
  }
  mIndex[hole] = QO_NONE;
}

void DlMemberTable::rebuildIndex(u32 capacity) {
  if (u64{capacity} * sizeof(u32) > QO_NONE) {
    qoMemAllocFailed(u64{capacity} * sizeof(u32), ENOMEM);
  }
  freeIndex();
  mIndex = static_cast<u32*>(dlBlocks.allocate(capacity * sizeof(u32)));
  mIndexCapacity = capacity;
  mIndexShift = 32;
  for (u32 bits = capacity; bits > 1; bits /= 2) {
    --mIndexShift;
  }
  for (u32 at = 0; at < capacity; ++at) {
    mIndex[at] = QO_NONE;
  }
  for (u32 slot = 0; slot < mSlotCount; ++slot) {
    if (mSlots[slot].mNextFree == kLive) {
      index(slot);
    }
  }
}

void DlMemberTable::freeIndex() {
  dlBlocks.free(mIndex, mIndexCapacity * sizeof(u32));
  mIndex = nullptr;
  mIndexCapacity = 0;
  mIndexShift = 32;
}
