#include "libs/datalang/dl_db.h"

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_dump.h"
#include "libs/runtime/qo_sink_stream.h"

// The DL statics, in the order they depend on each other: the pools, the database,
// then the global root, which must be the first atom. One translation unit fixes that
// order; the priority builds them before every ordinary static initialiser (which may
// then make atoms) and so destroys them after all of those.
__attribute__((init_priority(110))) QoStaticVector<DlAggregate*> dlAggregatePool;
__attribute__((init_priority(110))) QoStaticVector<DlArray*> dlArrayPool;
__attribute__((init_priority(110))) DlDb dlDb;

constinit DlAtom dlGlobalRoot;

namespace {

// Makes dlGlobalRoot at start and releases it at exit, freeing the tree below it; the
// pool objects still alive after that are left to the end of the process.
struct GlobalRootLife {
  GlobalRootLife() { dlGlobalRoot = DlAtom(DL_AGGREGATE); }
  ~GlobalRootLife() {
    dlGlobalRoot.release();
    dlGlobalRoot = DlAtom();
  }
};

__attribute__((init_priority(110))) GlobalRootLife globalRootLife;

const char* const kDashes = "--------------------------------------------\n";

}  // namespace

u32 DlDb::newAtom(DlType type) {
  mThread.check();
  u32 id = mTypes.allocIndex(type);
  if (id == mValues.count()) {
    // Appending grows the tables geometrically, so that n new atoms cost O(n).
    mValues.push_back(0);
    mCounts.push_back(1);
  } else {
    mCounts[id] = 1;
  }
  u32 word = 0;
  if (type == DL_AGGREGATE) {
    word = DlAggregate::create();
  } else if (type == DL_ARRAY) {
    word = DlArray::create();
  }
  mValues[id] = word;
  return id;
}

u16 DlDb::incRef(u32 id) {
  mThread.check();
  if (!isValid(id)) {
    return 0;
  }
  u16& count = mCounts[id];
  if (count != kMaxRefCount) {
    ++count;
  }
  return count;
}

u16 DlDb::release(u32 id) {
  mThread.check();
  if (!isValid(id)) {
    return 0;
  }
  u16& count = mCounts[id];
  if (count == kMaxRefCount || count == 0) {
    // Pinned, or a container whose release is under way.
    return count;
  }
  if (count == 1) {
    free(id);
    return 0;
  }
  return --count;
}

void DlDb::free(u32 id) {
  mThread.check();
  if (!isValid(id)) {
    return;
  }
  if (!dlIsContainer(mTypes[id])) {
    finishFree(id);
    return;
  }
  // Count 0 marks the container as dying: references that reach it while it releases
  // its contents (a cycle) are ignored.
  mCounts[id] = 0;
  mDying.push_back(Dying{id, 0});
  if (mDying.count() == 1) {
    freeDying();
  }
}

// The release of a tree, depth first in the order of a recursive release: each
// container's held atoms in order, the contents of a dying one before the next, and a
// container's own id last.
void DlDb::freeDying() {
  while (!mDying.empty()) {
    Dying& top = mDying.back();
    u32 id = top.mId;
    u32 held = QO_NONE;
    if (mTypes[id] == DL_AGGREGATE) {
      held = dlAggregatePool[mValues[id]]->takeHeld(top.mCursor);
    } else {
      held = dlArrayPool[mValues[id]]->takeHeld(top.mCursor);
    }
    if (held == QO_NONE) {
      mDying.resize(mDying.count() - 1);
      finishFree(id);
    } else {
      dropHeld(held);
    }
  }
}

// release() for an atom that a dying container held.
void DlDb::dropHeld(u32 id) {
  if (!isValid(id) || mCounts[id] == 0 || mCounts[id] == kMaxRefCount) {
    return;
  }
  if (--mCounts[id] > 0) {
    return;
  }
  if (dlIsContainer(mTypes[id])) {
    mDying.push_back(Dying{id, 0});
  } else {
    finishFree(id);
  }
}

void DlDb::finishFree(u32 id) {
  u32 type = mTypes[id];
  if (type == DL_AGGREGATE) {
    DlAggregate::destroy(mValues[id]);
  } else if (type == DL_ARRAY) {
    DlArray::destroy(mValues[id]);
  }
  mTypes[id] = DL_INVALID;
  mTypes.freeIndex(id);
  mCounts[id] = 0;
}

// The code of the first invariant id breaks, or 0.
u32 DlDb::checkFailure(u32 id, bool onFreeList) const {
  u32 type = mTypes[id];
  if (type == DL_INVALID) {
    if (mCounts[id] != 0) {
      return 6;
    }
    return onFreeList ? 0 : 7;
  }
  if (mCounts[id] == 0) {
    return 1;
  }
  if (mCounts[id] > kSuspiciousRefCount) {
    return 2;
  }
  if (type == DL_AGGREGATE && mValues[id] >= dlAggregatePool.count()) {
    return 3;
  }
  if (type == DL_ARRAY && mValues[id] >= dlArrayPool.count()) {
    return 4;
  }
  return onFreeList ? 5 : 0;
}

void DlDb::markFreeIds(QoVector<u8>& marks) {
  u32 ids = mTypes.count();
  marks.resize(ids);
  for (u32 id = 0; id < ids; ++id) {
    marks[id] = 0;
  }
  // Popping an index overwrites its entry, so the entries are put back afterwards.
  QoVector<u32> entries;
  QoVector<u32> popped;
  for (u32 id = 0; id < ids; ++id) {
    entries.push_back(mTypes[id]);
  }
  while (mTypes.freeCount() > 0) {
    u32 id = mTypes.allocIndex(DL_INVALID);
    marks[id] = 1;
    popped.push_back(id);
  }
  for (u32 i = popped.count(); i > 0; --i) {
    mTypes.freeIndex(popped[i - 1]);
  }
  for (u32 id = 0; id < ids; ++id) {
    mTypes[id] = entries[id];
  }
}

bool DlDb::check() {
  QoVector<u8> onFreeList;
  markFreeIds(onFreeList);
  for (u32 id = 0; id < mTypes.count(); ++id) {
    u32 code = checkFailure(id, onFreeList[id] != 0);
    if (code == 0) {
      continue;
    }
    qoErr << kDashes << *this << kDashes;
    mTypes.dump(qoErr, dlTypeName);
    qoErr << "num Aggregates: " << dlAggregatePool.liveCount() << ", num Arrays: " << dlArrayPool.liveCount()
          << "\n"
          << kDashes << "i: " << id << " code: " << code << "\n"
          << kDashes;
    return false;
  }
  return true;
}
