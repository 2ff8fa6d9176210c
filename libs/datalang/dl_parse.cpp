#include "libs/datalang/dl_parse.h"

#include <cstring>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/datalang/dl_error.h"
#include "libs/datalang/dl_identifier.h"
#include "libs/datalang/dl_lexer.h"
#include "libs/datalang/dl_parse_budget.h"
#include "libs/datalang/dl_parse_state.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_error.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_thread_check.h"
#include "libs/runtime/qou_file_name.h"

QoVector<u32> dlScopeStack;
DlAtom dlLocals;
DlIdentifier* dlParseCapture = nullptr;

namespace {

// The state of a text that is including another one.
struct DlIncludeFrame {
  QoSymbol mFile;
  u32 mLine;
  // The including text's directory below the top-level text's.
  QoSymbol mDirectory;
};

// The texts including another one right now, outermost first.
QoVector<DlIncludeFrame> dlIncludeStack;

struct DlParseSettings {
  DlIncludePolicy mIncludes = DL_INCLUDE_CONFINED;
  // The directory of the top-level text: no include reaches above it.
  QoSymbol mTop;
  // The directory of the text being parsed, below mTop ("" for the top-level text):
  // its includes are joined to it.
  QoSymbol mDirectory;
  bool mRunning = false;
};

DlParseSettings settings;

constinit QoThreadCheck parserThread("DL parser");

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
    ++pos.mLine;
    dlLexSetPosition(pos);
  }
  dlLexPop();
}

void refuseBuffer() {
  dlScanError("DL input buffer is not properly set up. Perhaps it does not have 2 nulls at the end?");
}

// A top-level parse of what push puts on the scanner's stack.
template <typename Push>
u32 parseTopLevel(Push push, u64 inputBytes, QoSourcePos* position, DlIdentifier* capture, DlIncludePolicy includes) {
  parserThread.check();
  QoSourcePos start = position != nullptr ? *position : QoSourcePos{QoSymbol(), 1};
  if (settings.mRunning) {
    dlParseError(start, "a DL parse cannot start while another one runs; text ignored");
    return 1;
  }
  settings = {includes, qouDirName(start.mFile), QoSymbol(""), true};
  dlLexSetPosition(start);
  dlParseCapture = capture;
  dlSetErrorCount(0);
  dlParseBudget.reset(inputBytes);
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

bool isEmpty(QoSymbol text) { return text.text()[0] == 0; }

// a and b joined by "/", or the one that is not empty.
QoSymbol joined(QoSymbol a, QoSymbol b) {
  if (isEmpty(a)) {
    return b;
  }
  return isEmpty(b) ? a : a + "/" + b;
}

// The place of an include below the top-level text's directory: name joined to the
// including text's directory. False, with code 1 (Bad path) in place, when name starts
// at a root, a drive or a home folder, or climbs out of the top-level directory.
bool placeInclude(QoSymbol name, QofPath& place) {
  QofPath named(name);
  bool rooted = named.isAbsolute() || (!named.isEmpty() && named.components()[0].text()[0] == '~');
  place.set(joined(settings.mDirectory, name).text());
  if (rooted || !qofIsConfinedRelative(place)) {
    return place.setError(QOF_HERE, QOF_ERROR_BAD_PATH, name);
  }
  return true;
}

// The include's place below the top-level directory into place and its text into
// buffer; false after a report.
bool readInclude(QoSymbol name, QofPath& place, QoCbuf& buffer) {
  QoSymbol shown = joined(joined(settings.mTop, settings.mDirectory), name);
  const char* reason = nullptr;
  if (settings.mIncludes == DL_INCLUDE_REFUSED) {
    reason = "includes are not allowed in this text";
  } else if (!placeInclude(name, place)) {
    reason = place.errorText();
  } else {
    QofPath file(settings.mTop, QOF_ARCHIVE_AWARE);
    file.append(place);
    shown = file.symbol();
    if (!file.readFile(buffer)) {
      reason = file.errorText();
    }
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
  QofPath place;
  QoCbuf buffer;
  if (!readInclude(name, place, buffer)) {
    endTrace(name, false);
    return;
  }
  QoSourcePos outer = dlLexPosition();
  dlIncludeStack.push_back({outer.mFile, outer.mLine, settings.mDirectory});
  settings.mDirectory = qouDirName(place.symbol());
  dlParseBudget.addInput(std::strlen(buffer.data()));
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
  u64 length = text == nullptr ? 0 : std::strlen(text);
  return parseTopLevel([text] { return dlLexPushText(text); }, length, position, capture, includes);
}

u32 dlParseBuffer(const char* base, u32 size, QoSourcePos* position, DlIdentifier* capture,
                  DlIncludePolicy includes) {
  return parseTopLevel([base, size] { return dlLexPushBuffer(base, size); }, size, position, capture, includes);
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
