#include "libs/datalang/dl_atom.h"

#include <cstring>

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_id_map.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/runtime/qo_sink_stream.h"

namespace {

// For scalar types only: on a container, setValue would overwrite the pool index that newAtom has
// just stored.
u32 newScalar(DlType type, u32 word) {
  u32 id = dlDb.newAtom(type);
  dlDb.setValue(id, word);
  return id;
}

// Keeps the bit pattern instead of converting the number, so 1.0f is stored as 0x3F800000;
// floatValue() reverses it.
u32 floatBits(float value) {
  u32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

DlAtom::DlAtom(DlType type) : mId(dlDb.newAtom(type)) {}
DlAtom::DlAtom(float value) : mId(newScalar(DL_FLOAT, floatBits(value))) {}
DlAtom::DlAtom(int value) : mId(newScalar(DL_INTEGER, static_cast<u32>(value))) {}
DlAtom::DlAtom(const char* text) : mId(newScalar(DL_STRING, QoSymbol(text).id())) {}
DlAtom::DlAtom(QoSymbol symbol) : mId(newScalar(DL_STRING, symbol.id())) {}
DlAtom::DlAtom(bool value) : mId(newScalar(DL_BOOLEAN, value ? 1 : 0)) {}

bool DlAtom::refuseToStore() const {
  qoErr << "cannot store free atom " << mId << "\n";
  return false;
}

float DlAtom::floatValue() const {
  u32 bits = dlDb.value(mId);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The type test comes first because a scalar's word, say the integer 3, could pass for a pool
// index.
DlAggregate* DlAtom::aggregate() const {
  if (type() != DL_AGGREGATE) {
    return nullptr;
  }
  u32 index = dlDb.value(mId);
  return index < dlAggregatePool.count() ? dlAggregatePool[index] : nullptr;
}

DlArray* DlAtom::array() const {
  if (type() != DL_ARRAY) {
    return nullptr;
  }
  u32 index = dlDb.value(mId);
  return index < dlArrayPool.count() ? dlArrayPool[index] : nullptr;
}

// Contents stay in their pool objects and only the index words move. Whoever holds either id now
// sees the other's value, which is why the counts must stay with the ids.
void DlAtom::swap(DlAtom other) const {
  if (!isValid() || !other.isValid()) {
    return;
  }
  QoStaticVector<u32>& types = dlDb.types();
  u32 type = types[mId];
  types[mId] = types[other.mId];
  types[other.mId] = type;
  u32 word = dlDb.value(mId);
  dlDb.setValue(mId, dlDb.value(other.mId));
  dlDb.setValue(other.mId, word);
}

u32 DlAtom::numChildren() const {
  if (DlAggregate* members = aggregate()) {
    return members->numChildren();
  }
  if (DlArray* elements = array()) {
    return elements->count();
  }
  return 0;
}

void DlAtom::getChildren(QoVector<DlAtom>& values) const {
  if (DlAggregate* members = aggregate()) {
    members->getChildren(values);
  } else if (DlArray* elements = array()) {
    elements->list(values);
  }
}

// For an array names is left untouched, so it need not match values in length.
void DlAtom::getChildrenAndNames(QoVector<DlAtom>& values, QoVector<QoSymbol>& names) const {
  if (DlAggregate* members = aggregate()) {
    members->getChildren(values, names);
  } else if (DlArray* elements = array()) {
    elements->list(values);
  }
}

namespace {

// A deep copy without recursion: containers are copied when first met and filled from
// a list of pending (source, copy) pairs, so nesting depth costs no machine stack.
class Cloner {
 public:
  // The copy of source for a new place: an existing copy gains a reference, a new one
  // carries its creation reference. NULL for NULL and free ids.
  DlAtom copyOf(DlAtom source) {
    if (!source.isValid()) {
      return DlAtom();
    }
    u32 known = mCopies.find(source.id());
    if (known != QO_NONE) {
      dlDb.incRef(known);
      return DlAtom::fromId(known);
    }
    DlType type = source.type();
    u32 copy = dlDb.newAtom(type);
    // The new container already has its own pool object. Copying the source's word would make both
    // atoms share one.
    if (dlIsContainer(type)) {
      mPending.push_back(Pair{source.id(), copy});
    } else {
      dlDb.setValue(copy, dlDb.value(source.id()));
    }
    // Recorded before the contents are filled, so a cycle leading back to this source finds the
    // copy instead of making another.
    mCopies.insert(source.id(), copy);
    return DlAtom::fromId(copy);
  }

  void fillPending() {
    while (!mPending.empty()) {
      // Taken by value and popped before filling, since copyOf() may push onto mPending.
      Pair pair = mPending.back();
      mPending.resize(mPending.count() - 1);
      DlAtom source = DlAtom::fromId(pair.mSource);
      DlAtom copy = DlAtom::fromId(pair.mCopy);
      if (source.type() == DL_AGGREGATE) {
        fillAggregate(*source.aggregate(), *copy.aggregate());
      } else {
        fillArray(*source.array(), *copy.array());
      }
    }
  }

 private:
  struct Pair {
    u32 mSource;
    u32 mCopy;
  };

  void fillAggregate(const DlAggregate& source, DlAggregate& copy) {
    for (u32 slot = 0; slot < source.slotCount(); ++slot) {
      if (source.isSlotUsed(slot)) {
        DlOwnedAtom value(copyOf(source.valueAt(slot)));
        copy.set(source.nameAt(slot), value.atom());
      }
    }
  }

  void fillArray(const DlArray& source, DlArray& copy) {
    for (u32 i = 0; i < source.length(); ++i) {
      DlOwnedAtom value(copyOf(source.get(i)));
      copy.set(QO_NONE, value.atom());
    }
  }

  DlIdMap mCopies;
  QoVector<Pair> mPending;
};

}  // namespace

DlAtom DlAtom::clone() const {
  if (!isValid()) {
    return DlAtom();
  }
  if (!dlIsContainer(type())) {
    DlAtom copy = DlAtom::fromId(dlDb.newAtom(type()));
    dlDb.setValue(copy.mId, dlDb.value(mId));
    return copy;
  }
  Cloner cloner;
  // Queues the top container as the first pair, so it must precede fillPending(). Its creation
  // reference passes to the caller.
  DlAtom top = cloner.copyOf(*this);
  cloner.fillPending();
  return top;
}
