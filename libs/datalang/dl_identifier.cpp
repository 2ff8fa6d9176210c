#include "libs/datalang/dl_identifier.h"

#include <cstring>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameByte(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }

// The words DL reads as keywords, never as names.
bool isKeyword(const char* text, u32 length) {
  static const char* const kKeywords[] = {"local", "mimic", "true", "false", "null", "include"};
  for (const char* keyword : kKeywords) {
    // Comparing lengths first keeps "nullable" a name although it starts with "null"; case counts,
    // so "Null" is a name too.
    if (std::strlen(keyword) == length && std::memcmp(keyword, text, length) == 0) {
      return true;
    }
  }
  return false;
}

// DL numbers stop growing at the largest i32.
constexpr u32 kLargestNumber = 2147483647;

}  // namespace

DlIdentifierScanner::DlIdentifierScanner(const char* text) : mText(text == nullptr ? "" : text) {
  if (*mText == '.') {
    mGlobal = true;
    ++mText;
  }
}

bool DlIdentifierScanner::next(QoSymbol& name, u32& index) {
  // A failed read may already have passed a separator or some digits, so a later call must not
  // resume from there.
  if (mStopped) {
    return false;
  }
  if (mFirst) {
    mFirst = false;
    if (*mText == 0) {
      // The empty text is the empty identifier; a lone "." is not an identifier.
      return stop(!mGlobal);
    }
    index = QO_NONE;
    // The first component has no separator and must be a name, so "[0].a" stops at once. stop()
    // returns false, which makes it the result of a failed read.
    return readName(name) || stop(false);
  }
  switch (*mText) {
    case 0:
      return stop(true);
    case '.':
      ++mText;
      index = QO_NONE;
      return readName(name) || stop(false);
    case '[':
      ++mText;
      // name is overwritten even if the bracket then fails; use the outputs only after next()
      // returns true.
      name = dlArrayComponentName();
      return readBracket(index) || stop(false);
    default:
      return stop(false);
  }
}

bool DlIdentifierScanner::readName(QoSymbol& name) {
  const char* start = mText;
  if (!isNameStart(*start)) {
    return false;
  }
  const char* end = start + 1;
  while (isNameByte(*end)) {
    ++end;
  }
  u32 length = static_cast<u32>(end - start);
  if (isKeyword(start, length)) {
    return false;
  }
  name = QoSymbol(start, static_cast<int>(length));
  mText = end;
  return true;
}

bool DlIdentifierScanner::readBracket(u32& index) {
  if (*mText == ']') {
    ++mText;
    index = QO_NONE;
    return true;
  }
  if (*mText < '0' || *mText > '9') {
    return false;
  }
  u32 value = 0;
  for (; *mText >= '0' && *mText <= '9'; ++mText) {
    u32 digit = static_cast<u32>(*mText - '0');
    // The test runs before multiplying, so value cannot wrap. From 214748364, digit 7 gives
    // exactly 2147483647, while digit 8 exceeds the bound and saturates there.
    value = value > (kLargestNumber - digit) / 10 ? kLargestNumber : value * 10 + digit;
  }
  // Digits must run right up to the bracket: "[0x1F]" fails at the "x".
  if (*mText != ']') {
    return false;
  }
  ++mText;
  index = value;
  return true;
}

bool DlIdentifierScanner::stop(bool atEnd) {
  mStopped = true;
  mAtEnd = atEnd;
  return false;
}

// The plain form is read here, since the getters read their keys on every call; any
// other text is the parser's, which reads it as the identifier of a mimic statement.
DlIdentifier::DlIdentifier(const char* text) {
  if (readPlain(text)) {
    return;
  }
  clear();
  QoCbuf statement;
  statement << "mimic " << text;
  QoSourcePos position{QoSymbol(), 0};
  dlParseText(statement.data(), &position, this, DL_INCLUDE_REFUSED);
}

bool DlIdentifier::readPlain(const char* text) {
  DlIdentifierScanner scanner(text);
  QoSymbol name;
  u32 index = QO_NONE;
  while (scanner.next(name, index)) {
    mNames.push_back(name);
    mIndices.push_back(index);
  }
  if (!isEmpty()) {
    setGlobal(scanner.isGlobal());
  }
  return scanner.atEnd();
}

// The name is stored unchecked as one component: "x.y" stays a single member here, though its
// written form would read back as two.
void DlIdentifier::appendMember(QoSymbol name) {
  mNames.push_back(name);
  mIndices.push_back(QO_NONE);
}

void DlIdentifier::appendIndex(u32 index) {
  mNames.push_back(dlArrayComponentName());
  mIndices.push_back(index);
}

void DlIdentifier::truncate(u32 count) {
  // Without this test, a larger count would make resize add components nobody appended.
  if (count < mNames.count()) {
    mNames.resize(count);
    mIndices.resize(count);
  }
}

void DlIdentifier::clear() {
  mGlobal = 0;
  mNames.clear();
  mIndices.clear();
}

bool DlIdentifier::operator==(const DlIdentifier& other) const {
  if (mGlobal != other.mGlobal || count() != other.count()) {
    return false;
  }
  for (u32 i = 0; i < count(); ++i) {
    if (mNames[i] != other.mNames[i] || mIndices[i] != other.mIndices[i]) {
      return false;
    }
  }
  return true;
}

QoStream& operator<<(QoStream& stream, const DlIdentifier& identifier) {
  DlPath path = identifier.path();
  dlWriteComponents(stream, path, 0, path.mCount, identifier.isGlobal());
  return stream;
}

void dlWriteComponents(QoStream& stream, const DlPath& path, u32 from, u32 to, bool global) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << qoDec();
  if (global) {
    stream << ".";
  }
  for (u32 i = from; i < to; ++i) {
    if (!path.isElement(i)) {
      // Brackets need no dot before them, so components [1, 3) of "a[0].b" come out as "[0].b".
      stream << (i == from ? "" : ".") << path.mNames[i];
    } else if (path.mIndices[i] == QO_NONE) {
      stream << "[]";
    } else {
      stream << "[" << path.mIndices[i] << "]";
    }
  }
  stream << qoRestoreFormat(saved);
}

DlAtom DlAtom::find(const DlIdentifier& identifier, bool exact) const {
  // For a global identifier the atom this is called on plays no part in the lookup.
  DlAtom start = identifier.isGlobal() ? *dlCurrentRoot : *this;
  return start.find(identifier.path(), exact);
}

bool DlAtom::set(const DlIdentifier& identifier, DlAtom value, bool exact) const {
  DlAtom start = identifier.isGlobal() ? *dlCurrentRoot : *this;
  return start.set(identifier.path(), value, exact);
}
