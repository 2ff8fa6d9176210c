// DlDb: the atom database. Every DL value is an atom named by a 32-bit id (all ones is
// NULL, the absence of a value); the one process-wide database dlDb keeps three tables
// indexed by id: the type code, one 32-bit value word and a 16-bit reference count.
// Scalars live in their value word; aggregates and arrays keep their contents in pool
// objects (dl_aggregate.h, dl_array.h) whose pool index is the value word.
//
// Reference counts are kept by hand: the creator of an atom holds one reference, every
// container that stores it holds one more, and the atom is freed when the last one is
// released. Freeing a container releases everything it holds, however deep the tree,
// without recursion. A cycle of references is never freed.
//
//   u32 id = dlDb.newAtom(DL_AGGREGATE);   // count 1, owned by the caller
//   dlDb.incRef(id);                        // 2
//   dlDb.release(id);                       // 1
//   dlDb.release(id);                       // 0: freed, the id goes on the free list
//
// Freed ids are handed out again last-in-first-out, so the tables stay as long as the
// peak number of live atoms.
//
// Main thread only: nothing here takes a lock, and worker threads do not read it either
// (what a worker needs is copied out on the main thread before it starts). In a debug
// build the operations that make, reference and free atoms check that they run on the
// thread that first used the database (qo_thread_check.h), and abort with a report on
// qoErr when not.
#pragma once

#include "libs/datalang/dl_type.h"
#include "libs/runtime/qo_static_vector.h"
#include "libs/runtime/qo_thread_check.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlAtom;

class DlDb {
 public:
  // A count stops here instead of wrapping: an atom referenced this often is pinned
  // and never freed by release, since a wrapped count would free a value in use.
  static constexpr u16 kMaxRefCount = 0xFFFF;
  // check() reports a live count above this as suspicious (pinned atoms included).
  static constexpr u16 kSuspiciousRefCount = 0xE000;

  DlDb() = default;
  DlDb(const DlDb&) = delete;
  DlDb& operator=(const DlDb&) = delete;

  // A new live id of the given type with count 1: the most recently freed id, or the
  // next one. An aggregate or array gets a new empty pool object; a scalar's value word
  // is 0 until the caller stores one. Containers are made in dlDb only: they release
  // what they hold through it.
  u32 newAtom(DlType type);

  // Adds one reference to a live id and returns the new count; the count stays at
  // kMaxRefCount once there. 0 for NULL, an id beyond the table or a free id.
  u16 incRef(u32 id);

  // Drops one reference and returns the remaining count; the release of the last one
  // frees the atom and returns 0. A pinned atom (kMaxRefCount) keeps its count. NULL, an
  // id beyond the table and a free id are left alone and give 0.
  u16 release(u32 id);

  // Frees a live id whatever its count: a container first releases all it holds. The id
  // becomes DL_INVALID with count 0 and goes on the free list; its value word is kept.
  // Anything else is left alone.
  void free(u32 id);

  // True when id lies within the table and is not free.
  bool isValid(u32 id) const { return id < mTypes.count() && mTypes[id] != DL_INVALID; }

  // Walks the ids from 0 up and tests the tables' invariants; on the first failure it
  // writes a report to qoErr and returns false. A debugging aid.
  bool check();

  // Sets marks to one byte per id: 1 for the ids on the free list, else 0. It reads the
  // free list by emptying it and filling it again in its old order, in O(ids + free)
  // time, where asking the types table about each id would cost O(ids x free).
  void markFreeIds(QoVector<u8>& marks);

  // The type of id; DL_INVALID for NULL and ids beyond the table.
  DlType type(u32 id) const { return id < mTypes.count() ? static_cast<DlType>(mTypes[id]) : DL_INVALID; }
  // The value word of id; 0 beyond the table.
  u32 value(u32 id) const { return id < mValues.count() ? mValues[id] : 0; }
  // Stores the value word of an id within the table (a scalar's value).
  void setValue(u32 id, u32 word) {
    if (id < mValues.count()) {
      mValues[id] = word;
    }
  }
  // The reference count of id; 0 beyond the table.
  u16 refCount(u32 id) const { return id < mCounts.count() ? mCounts[id] : 0; }
  // The number of ids ever handed out: one more than the highest.
  u32 count() const { return mTypes.count(); }
  // The number of live ids.
  u32 liveCount() const { return mTypes.liveCount(); }

  // The tables themselves, for the dumps. Changing a type or a count by hand breaks
  // the invariants that check() tests.
  QoStaticVector<u32>& types() { return mTypes; }
  const QoStaticVector<u32>& types() const { return mTypes; }
  QoVector<u16>& counts() { return mCounts; }
  const QoVector<u16>& counts() const { return mCounts; }
  const QoVector<u32>& values() const { return mValues; }

 private:
  // A container being freed, with the position of the next thing it holds.
  struct Dying {
    u32 mId;
    u32 mCursor;
  };

  void freeDying();
  void dropHeld(u32 id);
  void finishFree(u32 id);
  u32 checkFailure(u32 id, bool onFreeList) const;

  QoStaticVector<u32> mTypes;
  QoVector<u32> mValues;
  QoVector<u16> mCounts;
  // The containers being freed, innermost last: the explicit stack of the recursive
  // release, so that a deep tree cannot exhaust the machine stack.
  QoVector<Dying> mDying;
  QoThreadCheck mThread{"DL database"};
};

// The one database. It and the pools are built before any ordinary static initialiser
// runs, so any static initialiser may make atoms, and destroyed after them.
extern DlDb dlDb;
