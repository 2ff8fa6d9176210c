// DlOwnedAtom: the owner of one reference to a DL atom, released when the owner goes.
// DlAtom is the plain handle and moves no count; an owner is what a scope, a member or a
// function argument holds when the reference is its own to drop:
//
//   DlOwnedAtom root(DL_AGGREGATE);                   // a new atom, as DlAtom(DL_AGGREGATE)
//   DlOwnedAtom port(8080);
//   root.atom().aggregate()->set(QoSymbol("port"), port.atom());   // takes its own
//   ...                                               // both released at the end of the scope
//
//   DlOwnedAtom copy(original.clone());               // adopts the reference clone hands out
//
// The owner is moved, never copied; a moved-from owner holds NULL. Main thread only, like
// the atom database.
#pragma once

#include <concepts>
#include <utility>

#include "libs/datalang/dl_atom.h"

class DlRootScope;

class DlOwnedAtom {
 public:
  DlOwnedAtom() = default;
  // Owns the reference that DlAtom(args...) leaves with its caller: a value constructor
  // makes a new atom; a DlAtom hands over the reference the caller holds to it.
  template <typename... Args>
    requires std::constructible_from<DlAtom, Args...>
  explicit DlOwnedAtom(Args... args) : mAtom(args...) {}
  ~DlOwnedAtom() { mAtom.release(); }

  DlOwnedAtom(const DlOwnedAtom&) = delete;
  DlOwnedAtom& operator=(const DlOwnedAtom&) = delete;
  DlOwnedAtom(DlOwnedAtom&& other) noexcept : mAtom(std::exchange(other.mAtom, DlAtom())) {}
  DlOwnedAtom& operator=(DlOwnedAtom&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.mAtom, DlAtom()));
    }
    return *this;
  }

  // The atom, borrowed: valid while the owner holds it.
  DlAtom atom() const { return mAtom; }

  // Owns atom's reference instead (NULL by default) and releases the one held before.
  void reset(DlAtom atom = DlAtom()) {
    DlAtom old = mAtom;
    mAtom = atom;
    old.release();
  }

 private:
  // The root stack keeps the address of the handle, so that a reset while the atom is
  // current makes the new atom current.
  friend class DlRootScope;

  DlAtom mAtom;
};
