// Regular expressions: construction, error texts, the dump and the match record.
// The compiler lives in qo_regex_compile.cpp, the matcher in qo_regex_match.cpp.
#include "libs/runtime/qo_regex.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qou_escape.h"

namespace {

// Built from the same list as QoRegexError, so an error code is directly the index of its text.
const char* const kErrorTexts[] = {
#define QO_REGEX_ERROR_TEXT(name, text) text,
    QO_REGEX_ERRORS(QO_REGEX_ERROR_TEXT)
#undef QO_REGEX_ERROR_TEXT
};
constexpr u32 kErrorCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);

// Indexed by QoRegexKind, so the names must stand in the enum's order. The assertion below
// compares only the number of entries; two swapped names would still compile and mislabel the
// dump.
const char* const kKindNames[] = {
    "SEQ",         "ALT",        "OPT",         "PLUS",        "STAR",    "EXACTLY",
    "NOTHING",     "BOL",        "EOL",         "BOF",         "EOF",     "ANY",
    "ANY_STAR",    "ANY_PLUS",   "ANYOF",       "ANYBUT",      "ANYOF_STAR",
    "ANYBUT_STAR", "ANYOF_PLUS", "ANYBUT_PLUS", "WORD_BEGIN",  "WORD_END",
    "PAREN",       "REP",        "BACKREF",     "INCLUDE",     "BOF_EX",  "EX_EOF",
    "BOF_EX_EOF"};
constexpr u32 kKindCount = sizeof(kKindNames) / sizeof(kKindNames[0]);
static_assert(kKindCount == u32(QoRegexKind::BOF_EX_EOF) + 1);

// Column of the start character and of the required literals in the dump.
constexpr u32 kStartCharColumn = 60;
constexpr u32 kRequiredColumn = 70;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const char* qoRegexKindName(u32 kind) { return kind < kKindCount ? kKindNames[kind] : "INVALID"; }

// ---- QoRegexMatch -----------------------------------------------------------------------

void QoRegexMatch::reset() {
  clearCaptures();
  mSubject = nullptr;
  mLength = 0;
}

// Leaves subject and length alone, so the captures can be emptied while the same subject stays
// set.
void QoRegexMatch::clearCaptures() {
  for (u32 n = 0; n < kCaptures; ++n) {
    mStarts[n] = -1;
    mEnds[n] = -1;
  }
}

void QoRegexMatch::setSubject(const char* text, u32 length) {
  mSubject = text;
  // A null text keeps the given length and is never measured.
  mLength = length != 0 || text == nullptr ? length : static_cast<u32>(std::strlen(text));
}

QoStrRef QoRegexMatch::capture(u32 n) const {
  // Both ends are tested before the subtraction below, because a negative difference cast to u32
  // would become a huge length.
  if (n >= kCaptures || mStarts[n] < 0 || mEnds[n] < 0 || mStarts[n] > mEnds[n] ||
      mSubject == nullptr) {
    return QoStrRef();
  }
  return QoStrRef(mSubject + mStarts[n], static_cast<u32>(mEnds[n] - mStarts[n]));
}

// Unchanged template bytes go out in runs: copied marks where the pending run begins and at scans
// ahead. With capture 1 holding "xy", "a$$1b" writes "a", then "xy", then "b".
void QoRegexMatch::substitute(const char* templateText, QoStream& out) const {
  out.clear();
  if (templateText == nullptr) {
    return;
  }
  const char* copied = templateText;  // start of the bytes not yet written
  const char* at = templateText;
  while (*at != 0) {
    if (at[0] != '$' || at[1] != '$' || !isDigit(at[2])) {
      // A "$$" without a digit is stepped over as a pair, so its second '$' cannot start a
      // reference: "$$$1" stays as it is.
      at += at[0] == '$' && at[1] == '$' ? 2 : 1;
      continue;
    }
    u32 number = static_cast<u32>(at[2] - '0');
    u32 used = 3;
    // "$$12" means capture 12, while "$$05" means capture 0 followed by the text "5". Reading
    // at[3] stays within the text because at[2] is a digit, not the terminator.
    if (at[2] != '0' && isDigit(at[3])) {
      number = number * 10 + static_cast<u32>(at[3] - '0');
      used = 4;
    }
    if (number >= kCaptures) {
      // copied is not moved, so a reference such as "$$25" goes out with the next run.
      at += used;
      continue;
    }
    out.write(copied, static_cast<u32>(at - copied));
    QoStrRef bytes = capture(number);
    out.write(bytes.data(), bytes.length());
    at += used;
    copied = at;
  }
  out.write(copied, static_cast<u32>(at - copied));
}

// An unset capture counts as -1 and so orders before any set one.
bool QoRegexMatch::operator>(const QoRegexMatch& other) const {
  if (mStarts[0] != other.mStarts[0]) {
    return mStarts[0] > other.mStarts[0];
  }
  return mStarts[1] > other.mStarts[1];
}

// ---- QoRegex ------------------------------------------------------------------------------

QoRegex::QoRegex() = default;

QoRegex::QoRegex(const char* pattern) { compile(pattern); }

// Restores the state of a default-constructed expression. Group numbering restarts at 1 because
// capture 0 is the whole match.
void QoRegex::clear() {
  mNodes.clear();
  mChildren.clear();
  mSets.clear();
  mRoot = QO_NONE;
  mErrorCode = u32(QoRegexError::NOT_INITIALIZED);
  mNextGroup = 1;
  mClosedGroups = 0;
  mStartChar = 0;
  mAnchorFlags = 0;
  mRequiredLiterals.clear();
  mOwnMatch.reset();
  mRequiredTexts.clear();
  mGroupCount = 0;
  mMinWidth = 0;
  mRootNullable = true;
  mFirstBytes = ByteSet{};
  mMemoSlots = 0;
}

const char* QoRegex::errorText() const {
  // A code outside the table gets the INTERNAL text instead of reading past its end.
  return kErrorTexts[mErrorCode < kErrorCount ? mErrorCode : u32(QoRegexError::INTERNAL)];
}

bool QoRegex::mustTryEveryPosition() const {
  // The test against QO_NONE must come before mNodes is indexed with mRoot; an empty tree gives
  // false.
  return mStartChar == 0 && (mAnchorFlags & 1) == 0 && mRoot != QO_NONE &&
         mNodes[mRoot].kind != u32(QoRegexKind::INCLUDE) && !isSingleLiteral();
}

void QoRegex::dumpNode(QoStream& stream, u32 index) const {
  const Node& node = mNodes[index];
  stream << qoRegexKindName(node.kind);
  QoRegexKind kind = QoRegexKind(node.kind);
  if (node.text != nullptr) {
    stream << ": \"" << qouEscaped(node.text, false) << "\"";
  } else if (kind == QoRegexKind::PAREN || kind == QoRegexKind::BACKREF) {
    stream << ": " << node.value << " ";
  } else if (kind == QoRegexKind::REP) {
    // The minimum sits in the low byte and the maximum in the next one: {2,5} is stored as 0x502
    // and prints "2,5".
    stream << ": " << (node.value & 0xFF) << "," << ((node.value >> 8) & 0xFF) << " ";
  }
  if (node.childCount == 0) {
    return;
  }
  stream << "( " << qoIndent();
  for (u32 i = 0; i < node.childCount; ++i) {
    if (i > 0) {
      stream << ", ";
    }
    dumpNode(stream, child(node, i));
  }
  stream << " )" << qoUnindent();
}

QoStream& operator<<(QoStream& stream, const QoRegex& regex) {
  if (regex.mRoot == QO_NONE) {
    return stream << "*** EMPTY TREE ***";
  }
  regex.dumpNode(stream, regex.mRoot);
  if (regex.mStartChar != 0) {
    stream.padToColumn(kStartCharColumn, " ");
    // The cast prints the byte's number rather than the character, so 'a' shows as 97 in decimal.
    stream << " ST: '" << static_cast<u32>(regex.mStartChar) << "' ";
  }
  if (!regex.mRequiredLiterals.empty()) {
    stream.padToColumn(kRequiredColumn, " ");
    stream << " REQ: ";
    for (u32 id : regex.mRequiredLiterals) {
      stream << "\"" << QoSymbol(id).text() << "\", ";
    }
  }
  return stream;
}
