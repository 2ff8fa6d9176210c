// Fixtures of the handler-library tests: the test plug-ins' directory, DL definitions
// parsed into a root of their own, and qoErr captured.
#pragma once

#include <string>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_vector.h"

// Where the test build puts the plug-ins (tests/server/plugins).
inline std::string testPluginDir() { return WBS_TEST_PLUGIN_DIR; }

inline QoVector<QoSymbol> directories(std::initializer_list<std::string> names) {
  QoVector<QoSymbol> out;
  for (const std::string& name : names) {
    out.push_back(QoSymbol(name.c_str()));
  }
  return out;
}

// A DL text parsed into a root of its own, released at the end of the scope.
class DlText {
 public:
  explicit DlText(const std::string& text) {
    dlPushRoot(&mRoot);
    mErrors = dlParse(text.c_str(), QoSymbol("test"));
    dlPopRoot();
  }
  ~DlText() { mRoot.release(); }
  DlText(const DlText&) = delete;
  DlText& operator=(const DlText&) = delete;

  DlAtom root() const { return mRoot; }
  DlAtom operator[](const char* key) const { return dlFind(mRoot, key); }
  u32 errors() const { return mErrors; }

 private:
  DlAtom mRoot{DL_AGGREGATE};
  u32 mErrors = 0;
};
