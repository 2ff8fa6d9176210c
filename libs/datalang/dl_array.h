// DlArray: the contents of a DL_ARRAY atom, a vector of atoms in which an element may
// be a hole (NULL). The objects live in dlArrayPool; the atom's value word is the pool
// index, and atom.array() gives the object, which lives in a block of the DL block pool
// (dl_block_pool.h) like its elements. The array holds one reference on every
// element that is not a hole.
//
//   DlAtom list(DL_ARRAY);
//   list.array()->set(QO_NONE, name);   // appends, taking a reference on name
//   list.array()->set(5, port);         // elements 1 to 4 become holes
//
// An array grows to at most kMaxLength elements: DL text from outside (a pack, a
// manifest) must not make one statement allocate gigabytes.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_id_vector.h"
#include "libs/runtime/qo_static_vector.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlArray {
 public:
  // 16 Mi elements, 64 MiB of ids.
  static constexpr u32 kMaxLength = 1u << 24;

  // The pool index of a new empty array.
  static u32 create();
  // Releases every element that is not a hole, frees the object and returns its pool
  // index to the pool. An index that is not live is ignored.
  static void destroy(u32 poolIndex);

  // The element at index, or NULL when index is not below length().
  DlAtom get(u32 index) const {
    return DlAtom::fromId(index < mElements.count() ? mElements[index] : QO_NONE);
  }

  // Stores value at index (QO_NONE: at the end), first filling the array with holes up
  // to it; a value already there is released after the new one is referenced. True when
  // value is not NULL; for NULL (which leaves a hole), true when it replaced a value.
  // An index at or beyond kMaxLength, and a value that is neither NULL nor a live atom,
  // are refused with false and an error line.
  bool set(u32 index, DlAtom value);

  // Makes the first element equal to value a hole and releases value; false when no
  // element equals it.
  bool removeValue(DlAtom value);

  // The number of elements that are not holes.
  u32 count() const { return mHeld; }
  // The number of elements, holes included.
  u32 length() const { return mElements.count(); }

  // Empties out, then appends every element that is not a hole, in index order.
  void list(QoVector<DlAtom>& out) const;

  // Releases every element and empties the array.
  void clear();

  // True when an element is a hole, or an element that is an array has holes, at any
  // depth. An array met twice (shared, or in a cycle) is looked at once.
  bool hasHoles() const;

  // True when the array has no holes and is regular for the expected type: when its
  // first element is an array, every element is an array that is regular for the same
  // type; otherwise every element is of exactly that type. An empty array is regular
  // once the type is known. With DL_INVALID the type is found first by following the
  // first elements down: an empty array or an aggregate on the way, or a NULL, gives
  // false. An array met again inside itself (a cycle) is not regular.
  bool isRegular(DlType expected) const;

 private:
  friend class DlDb;
  friend class DlBlockPool;

  explicit DlArray(u32 poolIndex) : mPoolIndex(poolIndex) {}

  // Writes the error line of a refused index.
  static void refuseIndex(u32 index);
  DlType firstScalarType() const;
  bool nestedRegular(DlType expected) const;
  // For the release of a dying array: the next element from cursor on, made a hole;
  // QO_NONE when nothing is left.
  u32 takeHeld(u32& cursor);
  template <typename Container>
  friend void dlDestroyPooled(QoStaticVector<Container*>& pool, u32 poolIndex);

  DlIdVector mElements;
  u32 mHeld = 0;
  // The array's own index in dlArrayPool: its key in the walks over nested arrays.
  u32 mPoolIndex;
};

// The array objects by pool index; freed indices are reused last-in-first-out.
extern QoStaticVector<DlArray*> dlArrayPool;
