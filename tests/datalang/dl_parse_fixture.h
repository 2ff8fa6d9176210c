// DlParseTest: a fixture for parser tests. parse() runs a text into a fresh root and
// returns the error count, the tree as the writer writes it with every run of blanks
// and newlines squeezed to one blank ("a = 1; b = { c = 2; };"), and the reports that
// qoErr received. The leak check of DlLeakCheck then holds every test to releasing what
// it parsed: a reference the parser keeps or loses shows up there.
#pragma once

#include <string>

#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "tests/datalang/dl_leak_check.h"
#include "tests/runtime/qo_capture_sink.h"

struct DlParsed {
  u32 mErrors;
  std::string mTree;
  std::string mReports;
};

// text with every run of white space made one blank, and none at either end.
inline std::string dlSqueezed(const char* text) {
  std::string out;
  bool blank = false;
  for (const char* c = text; *c != 0; ++c) {
    if (*c == ' ' || *c == '\n' || *c == '\t') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) {
      out += ' ';
    }
    blank = false;
    out += *c;
  }
  return out;
}

// The tree below root as the writer writes it, squeezed.
inline std::string dlWrittenTree(DlAtom root) {
  QoCbuf text;
  EXPECT_TRUE(root.write(text));
  return dlSqueezed(text.data() != nullptr ? text.data() : "");
}

class DlParseTest : public DlLeakCheck {
 protected:
  // Parses text as file (from line 1) into a fresh root.
  DlParsed parse(const char* text, const char* file = "t.dl", DlIncludePolicy includes = DL_INCLUDE_CONFINED) {
    QoCaptureSink reports(qoErr, QoCaptureSink::kSilence);
    DlAtom root(DL_AGGREGATE);
    dlPushRoot(&root);
    u32 errors = dlParse(text, QoSymbol(file), nullptr, includes);
    dlPopRoot();
    std::string tree = dlWrittenTree(root);
    root.release();
    return {errors, tree, reports.text()};
  }
};
