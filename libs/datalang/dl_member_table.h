// DlMemberTable: the members of an aggregate, a map from name symbol id to a slot that
// holds the name and its value. Slots are numbered in the order they were first taken;
// a removed member's slot goes on a free list and is taken again, most recently freed
// first, by the next new name, so slot order is member order. Its storage comes from
// the DL block pool (dl_block_pool.h).
//
// A small table is searched by a scan of its slots; past kScanLimit members a hash
// index of name to slot (open addressing, linear probing) answers instead, so one
// lookup costs about the same in an aggregate of three members and of a million.
//
//   DlMemberTable members;
//   u32 slot = members.insert(name.id());   // new or existing; a new value is QO_NONE
//   members.value(slot) = atom.id();
//   members.erase(members.find(name.id()));
#pragma once

#include "libs/runtime/qo_types.h"

class DlMemberTable {
 public:
  // The most members a table scans before it keeps an index.
  static constexpr u32 kScanLimit = 8;

  DlMemberTable() = default;
  ~DlMemberTable();
  DlMemberTable(const DlMemberTable&) = delete;
  DlMemberTable& operator=(const DlMemberTable&) = delete;

  // The slot of name, or QO_NONE.
  u32 find(u32 name) const;
  // The slot of name, new or existing; a new slot's value is QO_NONE. QO_NONE only when
  // the slot numbers are exhausted.
  u32 insert(u32 name);
  // Frees a live slot (anything else is ignored); its value is forgotten, not released.
  void erase(u32 slot);
  // Forgets every slot; slot numbers start again from 0.
  void clear();

  // Every slot below slotCount() is live (a member) or free.
  u32 slotCount() const { return mSlotCount; }
  u32 liveCount() const { return mSlotCount - mFreeCount; }
  bool isLive(u32 slot) const { return slot < mSlotCount && mSlots[slot].mNextFree == kLive; }
  // The name and the value of a live slot.
  u32 nameAt(u32 slot) const { return mSlots[slot].mName; }
  u32& value(u32 slot) { return mSlots[slot].mValue; }
  u32 value(u32 slot) const { return mSlots[slot].mValue; }

 private:
  // mNextFree of a live slot; a free one holds the next free slot (QO_NONE: the last).
  static constexpr u32 kLive = QO_NONE - 1;

  struct Slot {
    u32 mName;
    u32 mValue;
    u32 mNextFree;
  };

  u32 scan(u32 name) const;
  u32 newSlot(u32 name);
  bool grow();
  // The index position where name is or would go.
  u32 home(u32 name) const;
  void index(u32 slot);
  void unindex(u32 slot);
  void rebuildIndex(u32 capacity);
  void freeIndex();

  Slot* mSlots = nullptr;
  u32 mSlotCount = 0;
  u32 mSlotCapacity = 0;
  u32 mFreeCount = 0;
  u32 mFreeHead = QO_NONE;
  // Slot numbers by hash of their name, QO_NONE where empty; null while the table is
  // small. The capacity is a power of two, at most half full.
  u32* mIndex = nullptr;
  u32 mIndexCapacity = 0;
  u32 mIndexShift = 32;
};
