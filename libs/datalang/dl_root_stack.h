// The DL root stack: which aggregate parses, global identifiers and the getters' global
// keys work on. dlCurrentRoot points to the handle of the current root, at start that of
// dlGlobalRoot. A subsystem with a tree of its own makes it current for as long as it
// parses, reads or writes it, and then makes the previous root current again; a
// DlRootScope does both, on every way out of the scope:
//
//   DlOwnedAtom config(DL_AGGREGATE);
//   {
//     DlRootScope scope(config);
//     dlParse(text, file);                 // statements assign into config
//     dlGetInt(config.atom(), ".port", port);   // the same as "port" from config
//   }                                      // the previous root is current again
//
// The stack keeps the address of the handle, not the atom: a handle given a new atom
// while it is current (a reload of the packs) makes the new atom current. The pointed-to
// handle must outlive its time as the current root. Main thread only, as
// the DL database is: in a debug build, pushes and pops check that they run on the
// thread that first used the stack (qo_thread_check.h).
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/runtime/qo_vector.h"

// The handle of the current root.
extern DlAtom* dlCurrentRoot;
// The roots that were current before, the most recent last (room for 16 at start).
extern QoVector<DlAtom*> dlRootStack;

// Pushes the current root and makes root current.
void dlPushRoot(DlAtom* root);

// Makes the most recently pushed root current again, takes it off the stack and returns
// the root that was current. A pop without a push makes dlGlobalRoot current, with an
// error line.
DlAtom* dlPopRoot();

// Makes a root current for the life of the scope: pushes it when built, pops when
// destroyed. Scopes nest; they are neither copied nor moved, so each pop matches its push.
class DlRootScope {
 public:
  // The handle itself is pushed; it must outlive the scope.
  explicit DlRootScope(DlAtom* root) { dlPushRoot(root); }
  explicit DlRootScope(DlOwnedAtom& root) { dlPushRoot(&root.mAtom); }
  ~DlRootScope() { dlPopRoot(); }
  DlRootScope(const DlRootScope&) = delete;
  DlRootScope& operator=(const DlRootScope&) = delete;
};
