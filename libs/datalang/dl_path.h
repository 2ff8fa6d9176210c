// DlPath: a borrowed list of the components of a DL address, as an identifier keeps
// them: two parallel arrays of names and indices. Component i is
//   a member        names[i] = the member name, indices[i] = QO_NONE,
//   an element      names[i] = dlArrayComponentName(), indices[i] = n,
//   an append mark  names[i] = dlArrayComponentName(), indices[i] = QO_NONE.
// DlAtom::find resolves a path from an atom, DlAtom::set assigns through one.
//
//   QoSymbol names[] = {QoSymbol("server"), dlArrayComponentName(), QoSymbol("port")};
//   u32 indices[] = {QO_NONE, 0, QO_NONE};
//   DlAtom port = root.find(DlPath{names, indices, 3}, true);    // server[0].port
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

// The name of element and append components: the symbol of "DL_ARRAY". A member of
// that name cannot be addressed as a member.
QoSymbol dlArrayComponentName();

struct DlPath {
  const QoSymbol* mNames;
  const u32* mIndices;
  u32 mCount;

  // True for an element or append component, false for a member.
  bool isElement(u32 i) const { return mIndices[i] != QO_NONE || mNames[i] == dlArrayComponentName(); }
};
