#include "libs/datalang/dl_parse.h"

#include <cstring>

#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qou_debug_token.h"
#include "libs/runtime/qou_file_name.h"

QoVector<u32> dlScopeStack;
DlAtom dlLocals;
DlIdentifier* dlParseCapture = nullptr;

namespace {

// The state of a text that is including another one.
struct DlIncludeFrame {
  QoSymbol mFile;
  u32 mLine;
  // The directory that the including text's own includes are joined to.
  QoSymbol mDirectory;
};

// The texts including another one right now, outermost first.
QoVector<DlIncludeFrame> dlIncludeStack;

struct DlParseSettings {
  DlIncludePolicy mIncludes = DL_INCLUDE_CONFINED;
  // The directory that the includes of the text being parsed are joined to.
  QoSymbol mDirectory;
  bool mRunning = false;
};

DlParseSettings settings;

// The message of a report on qoErr: composed in a buffer first, because the reporters
// take one text.
class Message {
 public:
  Message& operator<<(const char* text) {
    mText << text;
    return *this;
  }
  const char* text() const { return mText.data(); }

 private:
  QoCbuf mText;
};

// Scans the text on top of the scanner's stack with the grammar, then drops it.
void runParser() {
  dlparse();
  if (dlLexNextChar() == '\n') {
    QoSourcePos pos = dlLexPosition();
    ++pos.line;
    dlLexSetPosition(pos);
  }
  dlLexPop();
}

void refuseBuffer() {
  dlScanError("DL input buffer is not properly set up. Perhaps it does not have 2 nulls at the end?");
}

// A top-level parse of what push puts on the scanner's stack.
template <typename Push>
u32 parseTopLevel(Push push, QoSourcePos* position, DlIdentifier* capture, DlIncludePolicy includes) {
  QoSourcePos start = position != nullptr ? *position : QoSourcePos{QoSymbol(), 1};
  if (settings.mRunning) {
    dlParseError(start, "a DL parse cannot start while another one runs; text ignored");
    return 1;
  }
  settings = {includes, qouDirName(start.file), true};
  dlLexSetPosition(start);
  dlParseCapture = capture;
  dlSetErrorCount(0);
  dlScopeStack.clear();
  dlScopeStack.push_back(dlCurrentRoot->id());
  dlLocals = DlAtom(DL_AGGREGATE);
  if (push()) {
    runParser();
  } else {
    refuseBuffer();
  }
  if (position != nullptr) {
    *position = dlLexPosition();
  }
  dlLocals.release();
  dlLocals = DlAtom();
  dlParseCapture = nullptr;
  dlScopeStack.clear();
  settings.mRunning = false;
  return dlErrorCount();
}

// The reason an include may not be read, or null when it may.
const char* refusal(QoSymbol name) {
  for (u32 i = 0; i < dlIncludeStack.count(); ++i) {
    if (dlIncludeStack[i].mFile == name) {
      return "recursively including";
    }
  }
  if (dlIncludeStack.count() >= kDlMaxIncludeDepth) {
    return "too deeply nested to include";
  }
  return nullptr;
}

void startTrace(QoSymbol name) {
  if (DL_LEX.isEnabled()) {
    qoOut << "Start parsing file " << name.text() << " -------------\n" << qoIndent();
  }
}

void endTrace(QoSymbol name, bool parsed) {
  if (!DL_LEX.isEnabled()) {
    return;
  }
  qoOut << qoUnindent();
  if (parsed) {
    qoOut << "Done parsing file " << name.text() << " --------------\n";
  }
}

// The include file's text into buffer; false after a report.
bool readInclude(QoSymbol name, QofPath& path, QoCbuf& buffer) {
  const char* reason = nullptr;
  QoSymbol shown = settings.mDirectory.text()[0] == 0 ? name : settings.mDirectory + "/" + name;
  if (settings.mIncludes == DL_INCLUDE_REFUSED) {
    reason = "includes are not allowed in this text";
  } else if (!qofAppendConfined(path, name.text())) {
    reason = path.errorText();
  } else if (!path.readFile(buffer)) {
    shown = path.symbol();
    reason = path.errorText();
  }
  if (reason == nullptr) {
    return true;
  }
  dlScanError((Message() << "Error reading include file \"" << shown.text() << "\": " << reason << "\n").text());
  return false;
}

}  // namespace

void dlInclude(QoSymbol name) {
  if (const char* reason = refusal(name)) {
    dlScanError((Message() << "Warning: " << reason << " \"" << name.text() << "\", ignored.\n").text());
    return;
  }
  startTrace(name);
  QofPath path(settings.mDirectory, QOF_ARCHIVE_AWARE);
  QoCbuf buffer;
  if (!readInclude(name, path, buffer)) {
    endTrace(name, false);
    return;
  }
  QoSourcePos outer = dlLexPosition();
  dlIncludeStack.push_back({outer.file, outer.line, settings.mDirectory});
  settings.mDirectory = qouDirName(path.symbol());
  dlLexSetPosition({name, 1});
  if (dlLexPushText(buffer.data())) {
    runParser();
  } else {
    refuseBuffer();
  }
  DlIncludeFrame frame = dlIncludeStack.back();
  dlIncludeStack.resize(dlIncludeStack.count() - 1);
  dlLexSetPosition({frame.mFile, frame.mLine});
  settings.mDirectory = frame.mDirectory;
  endTrace(name, true);
}

u32 dlParseText(const char* text, QoSourcePos* position, DlIdentifier* capture, DlIncludePolicy includes) {
  return parseTopLevel([text] { return dlLexPushText(text); }, position, capture, includes);
}

u32 dlParseBuffer(const char* base, u32 size, QoSourcePos* position, DlIdentifier* capture,
                  DlIncludePolicy includes) {
  return parseTopLevel([base, size] { return dlLexPushBuffer(base, size); }, position, capture, includes);
}

u32 dlParse(const char* text, QoSymbol file, DlIdentifier* capture, DlIncludePolicy includes) {
  QoSourcePos position{file, 1};
  return dlParseText(text, &position, capture, includes);
}

u32 dlParse(QofPath& path, DlIncludePolicy includes) {
  QoCbuf buffer;
  if (!path.readFile(buffer)) {
    dlParseErrorText({path.symbol(), 0}, "cannot read the file", path.errorText());
    return 1;
  }
  return dlParse(buffer.data(), path.symbol(), nullptr, includes);
}
