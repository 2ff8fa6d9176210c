#include "libs/datalang/dl_aggregate.h"

#include "libs/datalang/dl_block_pool.h"
#include "libs/datalang/dl_id_map.h"
#include "libs/datalang/dl_pool.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

// Only A to Z change, so 'P' becomes 'p' while digits and bytes outside ASCII must match exactly.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(QoSymbol a, QoSymbol b) {
  u32 length = a.length();
  if (b.length() != length) {
    return false;
  }
  const char* x = a.text();
  const char* y = b.text();
  for (u32 i = 0; i < length; ++i) {
    if (asciiLower(x[i]) != asciiLower(y[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The mimic aggregates one lookup or listing has entered.
class DlAggregate::MimicSearch {
 public:
  // Marks mimic as entered; false when it was already, or when the search has entered
  // as many as it may (the first refusal writes the error line).
  bool enter(u32 mimic) {
    if (mEntered.count() < kMaxMimicSearch) {
      return mEntered.insert(mimic);
    }
    // At the limit, a mimic that was entered earlier is an ordinary repeat and not a refusal, so
    // it must not cause the error line.
    if (!mStopped && !mEntered.contains(mimic)) {
      mStopped = true;
      qoErr << "mimic search stopped after " << kMaxMimicSearch << " aggregates\n";
    }
    return false;
  }

 private:
  DlIdMap mEntered;
  bool mStopped = false;
};

// Both maps are keyed by id, so names that differ only in letter case count as different names in
// a listing.
struct DlAggregate::Seen {
  DlIdMap mAtoms;
  DlIdMap mNames;
};

u32 DlAggregate::create() {
  u32 index = dlAggregatePool.allocIndex(nullptr);
  dlAggregatePool[index] = dlBlocks.make<DlAggregate>();
  return index;
}

void DlAggregate::destroy(u32 poolIndex) {
  dlDestroyPooled(dlAggregatePool, poolIndex);
}

u32 DlAggregate::findSlot(QoSymbol name, bool exact) const {
  // The exact match goes first even when case may be ignored: with "PORT" in slot 0 and "port" in
  // slot 1, looking up "port" gives slot 1.
  u32 slot = mMembers.find(name.id());
  if (slot != QO_NONE || exact) {
    return slot;
  }
  return findSlotIgnoringCase(name);
}

u32 DlAggregate::findSlotIgnoringCase(QoSymbol name) const {
  for (u32 slot = 0; slot < slotCount(); ++slot) {
    // A free slot has no valid name, so the use check has to come before nameAt.
    if (isSlotUsed(slot) && equalIgnoringCase(nameAt(slot), name)) {
      return slot;
    }
  }
  return QO_NONE;
}

DlAtom DlAggregate::find(QoSymbol name, bool exact, bool useMimics) const {
  u32 slot = findSlot(name, exact);
  if (slot != QO_NONE) {
    return valueAt(slot);
  }
  if (!useMimics || mMimicCount == 0) {
    return DlAtom();
  }
  MimicSearch search;
  return findInMimics(name, exact, search);
}

// A mimic searched before gave NULL (else the search would have ended), so skipping it
// changes no result.
DlAtom DlAggregate::findInMimics(QoSymbol name, bool exact, MimicSearch& search) const {
  for (u32 i = 0; i < mMimicCount; ++i) {
    DlAggregate* mimic = DlAtom::fromId(mMimics[i]).aggregate();
    // The null test comes first so that a mimic without a live aggregate does not use up the
    // search limit.
    if (mimic == nullptr || !search.enter(mMimics[i])) {
      continue;
    }
    u32 slot = mimic->findSlot(name, exact);
    // A member holding NULL still has a slot, so it hides this mimic's own mimics, but the loop
    // then goes on to the next sibling.
    DlAtom found = slot != QO_NONE ? mimic->valueAt(slot) : mimic->findInMimics(name, exact, search);
    if (!found.isNull()) {
      return found;
    }
  }
  return DlAtom();
}

bool DlAggregate::set(QoSymbol name, DlAtom value) {
  if (!value.isStorable()) {
    return false;
  }
  u32 slot = mMembers.insert(name.id());
  if (slot == QO_NONE) {
    return false;
  }
  // Referencing before the release keeps the atom alive when the same value is stored again and
  // this member holds its only reference.
  value.incRef();
  u32 old = mMembers.value(slot);
  mMembers.value(slot) = value.id();
  // Last: the release may free this aggregate when only the old value held it.
  dlDb.release(old);
  return true;
}

bool DlAggregate::addMimic(DlAtom mimic) {
  if (mMimicCount == kMaxMimics || mimic.type() != DL_AGGREGATE) {
    return false;
  }
  for (u32 i = 0; i < mMimicCount; ++i) {
    if (mMimics[i] == mimic.id()) {
      return false;
    }
  }
  mMimics[mMimicCount++] = mimic.id();
  mimic.incRef();
  return true;
}

void DlAggregate::getChildren(QoVector<DlAtom>& values, QoVector<QoSymbol>& names) const {
  listChildren(values, &names);
}

void DlAggregate::getChildren(QoVector<DlAtom>& values) const { listChildren(values, nullptr); }

void DlAggregate::listChildren(QoVector<DlAtom>& values, QoVector<QoSymbol>* names) const {
  values.clear();
  Seen seen;
  MimicSearch search;
  listVisible(values, names, seen, search);
}

// Hidden and repeated members depend on the whole walk, so the count costs a full listing.
u32 DlAggregate::numChildren() const {
  QoVector<DlAtom> values;
  getChildren(values);
  return values.count();
}

// An aggregate met a second time adds nothing: all its atoms and names were marked the
// first time, so skipping it is exact.
void DlAggregate::listVisible(QoVector<DlAtom>& values, QoVector<QoSymbol>* names, Seen& seen,
                              MimicSearch& search) const {
  for (u32 slot = 0; slot < slotCount(); ++slot) {
    if (!isSlotUsed(slot) || valueAt(slot).isNull()) {
      continue;
    }
    // Both inserts must run before the test, since a hidden member still marks its atom and name.
    // With own a=X and a mimic holding a=Y then b=Y, a is hidden by name, yet Y is now marked, so
    // b is not listed either.
    bool newAtom = seen.mAtoms.insert(valueAt(slot).id());
    bool newName = seen.mNames.insert(nameAt(slot).id());
    if (newAtom && newName) {
      values.push_back(valueAt(slot));
      if (names != nullptr) {
        names->push_back(nameAt(slot));
      }
    }
  }
  for (u32 i = 0; i < mMimicCount; ++i) {
    DlAggregate* mimic = DlAtom::fromId(mMimics[i]).aggregate();
    if (mimic != nullptr && search.enter(mMimics[i])) {
      mimic->listVisible(values, names, seen, search);
    }
  }
}

bool DlAggregate::remove(QoSymbol name, DlAtom* taken) {
  u32 slot = mMembers.find(name.id());
  if (slot == QO_NONE) {
    return false;
  }
  if (taken != nullptr) {
    *taken = valueAt(slot);
  }
  mMembers.erase(slot);
  return true;
}

bool DlAggregate::removeValue(DlAtom value) {
  if (value.isNull()) {
    return false;
  }
  for (u32 slot = 0; slot < slotCount(); ++slot) {
    if (isSlotUsed(slot) && valueAt(slot) == value) {
      // The member goes first because the release may free this aggregate; nothing here touches
      // the object afterwards.
      mMembers.erase(slot);
      value.release();
      return true;
    }
  }
  return false;
}

bool DlAggregate::removeMimic(DlAtom mimic) {
  for (u32 i = 0; i < mMimicCount; ++i) {
    if (mMimics[i] != mimic.id()) {
      continue;
    }
    for (u32 later = i + 1; later < mMimicCount; ++later) {
      mMimics[later - 1] = mMimics[later];
    }
    // The vacated last place must become QO_NONE because takeHeld reads all the places without
    // looking at mMimicCount. Removing mimic 1 of 4 moves 2 and 3 down and empties place 3.
    mMimics[--mMimicCount] = QO_NONE;
    mimic.release();
    return true;
  }
  return false;
}

void DlAggregate::clear() {
  QoVector<u32> held;
  for (u32 slot = 0; slot < slotCount(); ++slot) {
    if (isSlotUsed(slot) && !valueAt(slot).isNull()) {
      held.push_back(valueAt(slot).id());
    }
  }
  mMembers.clear();
  // Released only once the aggregate is empty: a release may free the aggregate itself.
  for (u32 id : held) {
    dlDb.release(id);
  }
}

// One cursor spans both ranges: with 3 slots, 0 to 2 are members and 3 to 6 are mimics. The caller
// keeps it between calls, and the slot count must not change meanwhile. The reference on the
// returned id passes to the caller.
u32 DlAggregate::takeHeld(u32& cursor) {
  u32 slots = slotCount();
  for (; cursor < slots; ++cursor) {
    if (isSlotUsed(cursor) && mMembers.value(cursor) != QO_NONE) {
      u32 held = mMembers.value(cursor);
      mMembers.value(cursor++) = QO_NONE;
      return held;
    }
  }
  for (; cursor < slots + kMaxMimics; ++cursor) {
    u32& mimic = mMimics[cursor - slots];
    if (mimic != QO_NONE) {
      u32 held = mimic;
      mimic = QO_NONE;
      ++cursor;
      return held;
    }
  }
  return QO_NONE;
}
