#include "libs/datalang/dl_root_stack.h"

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_thread_check.h"

constinit DlAtom* dlCurrentRoot = &dlGlobalRoot;

// Built right after the DL statics of the atom database, before any ordinary static
// initialiser could push a root; a new vector has room for 16 roots.
__attribute__((init_priority(111))) QoVector<DlAtom*> dlRootStack;

namespace {

constinit QoThreadCheck rootStackThread("DL root stack");

}  // namespace

void dlPushRoot(DlAtom* root) {
  rootStackThread.check();
  dlRootStack.push_back(dlCurrentRoot);
  dlCurrentRoot = root;
}

DlAtom* dlPopRoot() {
  rootStackThread.check();
  DlAtom* popped = dlCurrentRoot;
  if (dlRootStack.empty()) {
    qoErr << "DL root stack is empty: the global root is current\n";
    dlCurrentRoot = &dlGlobalRoot;
    return popped;
  }
  dlCurrentRoot = dlRootStack.back();
  dlRootStack.resize(dlRootStack.count() - 1);
  return popped;
}
