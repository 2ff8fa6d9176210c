#include "libs/datalang/dl_path.h"

#include "libs/datalang/dl_aggregate.h"
#include "libs/datalang/dl_array.h"
#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_owned_atom.h"

QoSymbol dlArrayComponentName() {
  static const QoSymbol name("DL_ARRAY");
  return name;
}

namespace {

// One step from current along component i of path (mimics searched as asked); NULL
// when current is not the container the component needs or holds nothing there.
DlAtom step(DlAtom current, const DlPath& path, u32 i, bool exact, bool useMimics) {
  if (path.isElement(i)) {
    DlArray* array = current.array();
    return array != nullptr ? array->get(path.mIndices[i]) : DlAtom();
  }
  DlAggregate* aggregate = current.aggregate();
  return aggregate != nullptr ? aggregate->find(path.mNames[i], exact, useMimics) : DlAtom();
}

// Stores value in container along component i; false when container is of the wrong kind.
bool store(DlAtom container, const DlPath& path, u32 i, DlAtom value) {
  if (path.isElement(i)) {
    DlArray* array = container.array();
    return array != nullptr && array->set(path.mIndices[i], value);
  }
  DlAggregate* aggregate = container.aggregate();
  return aggregate != nullptr && aggregate->set(path.mNames[i], value);
}

bool isContainerFor(DlAtom atom, const DlPath& path, u32 i) {
  return path.isElement(i) ? atom.type() == DL_ARRAY : atom.type() == DL_AGGREGATE;
}

}  // namespace

DlAtom DlAtom::find(const DlPath& path, bool exact) const {
  DlAtom current = *this;
  for (u32 i = 0; i < path.mCount && !current.isNull(); ++i) {
    current = step(current, path, i, exact, true);
  }
  return current;
}

// The containers on the way are found with mimics searched, except the one that takes
// the final component, which must be an own member: an assignment never reaches into
// a mimic's direct members.
bool DlAtom::set(const DlPath& path, DlAtom value, bool exact) const {
  if (path.mCount == 0) {
    return false;
  }
  DlAtom current = *this;
  u32 last = path.mCount - 1;
  for (u32 i = 0; i < last; ++i) {
    if (!isContainerFor(current, path, i)) {
      return false;
    }
    DlAtom next = step(current, path, i, exact, i + 1 != last);
    if (next.isNull()) {
      // The container keeps the only reference to the new step.
      DlOwnedAtom made(path.isElement(i + 1) ? DL_ARRAY : DL_AGGREGATE);
      if (!store(current, path, i, made.atom())) {
        return false;
      }
      next = made.atom();
    }
    current = next;
  }
  return store(current, path, last, value);
}
