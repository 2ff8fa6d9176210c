// DlValuePool: where the grammar's symbol values live while the parser holds them.
// bison's stack holds one pointer per symbol, so that a shift or a reduction moves a
// pointer rather than a whole DlSemanticValue; the value itself stays in its slot from
// the token that starts it to the action or destructor that ends it.
//
//   DlSemanticValue* value = pool.take();   // a slot; its fields are left over
//   ...
//   pool.give(value);                       // back for the next token
//
// Slots come in blocks that never move, so a value stays where it is while a nested
// parse (an include) takes and gives slots of its own. Freed slots are kept for reuse
// until the pool ends. Main thread only, like the parser.
#pragma once

#include "libs/datalang/dl_tokens.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlValuePool {
 public:
  DlValuePool() = default;
  DlValuePool(const DlValuePool&) = delete;
  DlValuePool& operator=(const DlValuePool&) = delete;
  ~DlValuePool() {
    for (Slot* block : mBlocks) {
      delete[] block;
    }
  }

  // A slot whose fields mean nothing yet.
  DlSemanticValue* take() {
    if (mFree == nullptr) {
      grow();
    }
    Slot* slot = mFree;
    mFree = slot->mNext;
    ++mInUse;
    return &slot->mValue;
  }

  // Gives value's slot back; null is ignored.
  void give(DlSemanticValue* value) {
    if (value == nullptr) {
      return;
    }
    Slot* slot = reinterpret_cast<Slot*>(value);
    slot->mNext = mFree;
    mFree = slot;
    --mInUse;
  }

  // The slots taken and not given back.
  u32 inUse() const { return mInUse; }

 private:
  // The value first, so that a value's address is its slot's.
  struct Slot {
    DlSemanticValue mValue;
    Slot* mNext;
  };
  static constexpr u32 kBlockSlots = 256;

  void grow() {
    Slot* block = new Slot[kBlockSlots]();
    mBlocks.push_back(block);
    for (u32 i = kBlockSlots; i-- > 0;) {
      block[i].mNext = mFree;
      mFree = &block[i];
    }
  }

  QoVector<Slot*> mBlocks;
  Slot* mFree = nullptr;
  u32 mInUse = 0;
};
