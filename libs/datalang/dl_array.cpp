#include "libs/datalang/dl_array.h"

#include "libs/datalang/dl_block_pool.h"
#include "libs/datalang/dl_id_map.h"
#include "libs/datalang/dl_pool.h"
#include "libs/runtime/qo_sink_stream.h"

u32 DlArray::create() {
  u32 index = dlArrayPool.allocIndex(nullptr);
  dlArrayPool[index] = dlBlocks.make<DlArray>(index);
  return index;
}

void DlArray::destroy(u32 poolIndex) {
  dlDestroyPooled(dlArrayPool, poolIndex);
}

void DlArray::refuseIndex(u32 index) {
  qoErr << "array index " << index << " is beyond the limit of " << kMaxLength << " elements\n";
}

bool DlArray::set(u32 index, DlAtom value) {
  if (index == QO_NONE) {
    index = mElements.count();
  }
  if (index >= kMaxLength) {
    refuseIndex(index);
    return false;
  }
  if (!value.isStorable()) {
    return false;
  }
  while (mElements.count() <= index) {
    mElements.push_back(QO_NONE);
  }
  u32 old = mElements[index];
  if (value.isNull() && old == QO_NONE) {
    return false;
  }
  value.incRef();
  mElements[index] = value.id();
  mHeld += value.isNull() ? 0 : 1;
  mHeld -= old == QO_NONE ? 0 : 1;
  // Last: the release may free this array when only the old value held it.
  dlDb.release(old);
  return true;
}

bool DlArray::removeValue(DlAtom value) {
  if (value.isNull()) {
    return false;
  }
  for (u32& element : mElements) {
    if (element == value.id()) {
      element = QO_NONE;
      --mHeld;
      value.release();
      return true;
    }
  }
  return false;
}

void DlArray::list(QoVector<DlAtom>& out) const {
  out.clear();
  for (u32 element : mElements) {
    if (element != QO_NONE) {
      out.push_back(DlAtom::fromId(element));
    }
  }
}

void DlArray::clear() {
  QoVector<u32> held;
  for (u32 element : mElements) {
    if (element != QO_NONE) {
      held.push_back(element);
    }
  }
  mElements.clear();
  mHeld = 0;
  // Released only once the array is empty: a release may free the array itself.
  for (u32 id : held) {
    dlDb.release(id);
  }
}

// Depth first over the nested arrays; each array is looked at once, so shared and
// cyclic arrays end the walk.
bool DlArray::hasHoles() const {
  QoVector<u32> pending;
  DlIdMap seen;
  pending.push_back(mPoolIndex);
  seen.insert(mPoolIndex);
  while (!pending.empty()) {
    const DlArray* array = dlArrayPool[pending.back()];
    pending.resize(pending.count() - 1);
    if (array->mHeld != array->mElements.count()) {
      return true;
    }
    for (u32 element : array->mElements) {
      if (dlDb.type(element) == DL_ARRAY && seen.insert(dlDb.value(element))) {
        pending.push_back(dlDb.value(element));
      }
    }
  }
  return false;
}

// Follows the first elements down; DL_INVALID when that meets an empty array, an
// aggregate, a NULL or an array already passed.
DlType DlArray::firstScalarType() const {
  DlIdMap passed;
  const DlArray* array = this;
  while (passed.insert(array->mPoolIndex) && array->mElements.count() > 0) {
    DlAtom first = DlAtom::fromId(array->mElements[0]);
    DlType type = first.type();
    if (type != DL_ARRAY) {
      return type == DL_AGGREGATE ? DL_INVALID : type;
    }
    array = first.array();
  }
  return DL_INVALID;
}

bool DlArray::isRegular(DlType expected) const {
  if (expected == DL_INVALID) {
    expected = firstScalarType();
    if (expected == DL_INVALID) {
      return false;
    }
  }
  if (mElements.count() == 0 || dlDb.type(mElements[0]) != DL_ARRAY) {
    for (u32 element : mElements) {
      if (dlDb.type(element) != expected) {
        return false;
      }
    }
    return true;
  }
  return nestedRegular(expected);
}

// Depth first with an explicit stack. Each array is checked once: one that is
// finished was regular (any other outcome ends the walk), one still on the stack is
// met again inside itself and is not regular.
bool DlArray::nestedRegular(DlType expected) const {
  struct Frame {
    const DlArray* mArray;
    u32 mNext;
    bool mNested;
  };
  constexpr u32 kOnStack = 1;
  constexpr u32 kDone = 2;
  QoVector<Frame> stack;
  DlIdMap state;
  stack.push_back(Frame{this, 0, true});
  state.insert(mPoolIndex, kOnStack);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const DlIdVector& elements = frame.mArray->mElements;
    if (frame.mNext == elements.count()) {
      state.set(frame.mArray->mPoolIndex, kDone);
      stack.resize(stack.count() - 1);
      continue;
    }
    DlAtom element = DlAtom::fromId(elements[frame.mNext++]);
    if (!frame.mNested) {
      if (element.type() != expected) {
        return false;
      }
      continue;
    }
    if (element.type() != DL_ARRAY) {
      return false;
    }
    const DlArray* inner = element.array();
    u32 seen = state.find(inner->mPoolIndex);
    if (seen == kOnStack) {
      return false;
    }
    if (seen == kDone) {
      continue;
    }
    state.insert(inner->mPoolIndex, kOnStack);
    bool nested = inner->mElements.count() > 0 && dlDb.type(inner->mElements[0]) == DL_ARRAY;
    stack.push_back(Frame{inner, 0, nested});
  }
  return true;
}

u32 DlArray::takeHeld(u32& cursor) {
  for (; cursor < mElements.count(); ++cursor) {
    if (mElements[cursor] != QO_NONE) {
      u32 held = mElements[cursor];
      mElements[cursor++] = QO_NONE;
      --mHeld;
      return held;
    }
  }
  return QO_NONE;
}
