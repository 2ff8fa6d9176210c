// DlAtom: the handle of a DL value, a 32-bit atom id in the atom database (dl_db.h).
// Copying a handle copies the id only; the reference count moves only by hand. Each
// value constructor makes a new atom whose one reference belongs to the caller:
//
//   DlAtom root(DL_AGGREGATE);
//   DlAtom port(8080);
//   root.aggregate()->set(QoSymbol("port"), port);   // the aggregate takes a reference
//   port.release();                                  // the creator drops its own
//   ...
//   root.release();                                  // frees root and port
//
// Code that owns a reference for a scope or as a member holds it in a DlOwnedAtom
// (dl_owned_atom.h), which releases it on every way out.
//
// A handle does not check the type of its atom: read type() (or test isNull()) before
// one of the value readers. The readers give 0 (or a null pointer) for NULL.
#pragma once

#include "libs/datalang/dl_db.h"
#include "libs/datalang/dl_type.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class DlAggregate;
class DlArray;
class DlIdentifier;
class QoStream;
struct DlPath;

class DlAtom {
 public:
  // NULL.
  constexpr DlAtom() : mId(QO_NONE) {}
  // A new atom of the type: an empty aggregate or array, or a scalar of value 0.
  explicit DlAtom(DlType type);
  explicit DlAtom(float value);
  explicit DlAtom(int value);
  // A string atom of the whole NUL-terminated text (null: the empty text), interned.
  explicit DlAtom(const char* text);
  explicit DlAtom(QoSymbol symbol);
  explicit DlAtom(bool value);

  // The handle of an existing id; no reference is taken.
  static constexpr DlAtom fromId(u32 id) {
    DlAtom atom;
    atom.mId = id;
    return atom;
  }

  u32 id() const { return mId; }
  bool isNull() const { return mId == QO_NONE; }
  // True when the atom is live in dlDb.
  bool isValid() const { return dlDb.isValid(mId); }
  // True for NULL and for a live atom: what a container may store. A free or unknown
  // id gives false and an error line.
  bool isStorable() const { return isNull() || isValid() || refuseToStore(); }
  // DL_INVALID for NULL and for a free id.
  DlType type() const { return dlDb.type(mId); }
  u16 refCount() const { return dlDb.refCount(mId); }

  // dlDb.incRef and dlDb.release of the id.
  u16 incRef() const { return dlDb.incRef(mId); }
  u16 release() const { return dlDb.release(mId); }

  // The value word read as the atom's value (no type check).
  QoSymbol symbolValue() const { return QoSymbol(dlDb.value(mId)); }
  i32 intValue() const { return static_cast<i32>(dlDb.value(mId)); }
  float floatValue() const;
  bool boolValue() const { return (dlDb.value(mId) & 0xFF) == 1; }
  // The value word as a pool index (no type check).
  u32 getAggregate() const { return dlDb.value(mId); }
  u32 getArray() const { return dlDb.value(mId); }
  // The pool object of an aggregate or array atom; null for any other atom.
  DlAggregate* aggregate() const;
  DlArray* array() const;

  // Exchanges the types and value words of two live atoms; both counts stay. Nothing
  // happens when either is not live.
  void swap(DlAtom other) const;

  // For an aggregate the number of members that getChildren lists, for an array the
  // elements that are not holes, else 0.
  u32 numChildren() const;

  // An aggregate empties values and lists its visible members (own members in order,
  // then the mimics'; see DlAggregate::getChildren), an array empties values and lists
  // its elements that are not holes; NULL and scalars leave values as it was.
  void getChildren(QoVector<DlAtom>& values) const;
  // The same, and an aggregate appends the members' names to names.
  void getChildrenAndNames(QoVector<DlAtom>& values, QoVector<QoSymbol>& names) const;

  // A deep copy owned by the caller: an atom held in several places is copied once and
  // stays shared in the copy; mimics are not copied. NULL and free ids copy to NULL.
  DlAtom clone() const;

  // The atom that path names from this one, or NULL (see dl_path.h).
  DlAtom find(const DlPath& path, bool exact) const;
  // Stores value at the place path names from this one, making the missing containers
  // on the way; the container takes its own reference, the caller keeps its own. False
  // when a container on the way has another type or the path is empty.
  bool set(const DlPath& path, DlAtom value, bool exact) const;
  // The same through an identifier (dl_identifier.h): a global one starts at the
  // current root (dl_root_stack.h) whatever this atom is.
  DlAtom find(const DlIdentifier& identifier, bool exact) const;
  bool set(const DlIdentifier& identifier, DlAtom value, bool exact) const;

  // Writes the atom as DL text (dl_writer.h): an aggregate's members as statements, a
  // scalar's value, nothing for an array. False when the text had to be cut.
  bool write(QoStream& stream) const;

  friend bool operator==(DlAtom a, DlAtom b) { return a.mId == b.mId; }
  friend bool operator!=(DlAtom a, DlAtom b) { return a.mId != b.mId; }

 private:
  // Writes the error line of isStorable; false.
  bool refuseToStore() const;

  u32 mId;
};

// The root aggregate made at start-up, before any other atom (so its id is 0); it is
// released at exit, which frees the tree below it.
extern DlAtom dlGlobalRoot;
