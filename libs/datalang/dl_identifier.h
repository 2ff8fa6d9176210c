// DlIdentifier: the address of a DL value, a list of components read from a start atom
// or, for a global identifier, from the current root (dl_root_stack.h). Its text form
// is the one DL text uses: a leading "." for a global identifier, members joined by
// dots, element indices in brackets and "[]" for an append mark:
//
//   DlIdentifier key(".server[0].data_url");   // global: member, element 0, member
//   DlAtom url = dlGlobalRoot.find(key, true);  // resolved from the current root
//   qoErr << key << "\n";                        // writes ".server[0].data_url"
//
// A component is kept as a DlPath keeps it (dl_path.h): a member is its name with
// index QO_NONE, an element is dlArrayComponentName() with its index, and an append
// mark is dlArrayComponentName() with index QO_NONE.
//
// Identifier texts from outside (a name read from a pack, a drive, the network) are
// never pasted into an identifier text: build the identifier with appendMember, so that
// the name is a name and nothing else.
#pragma once

#include "libs/datalang/dl_path.h"
#include "libs/datalang/dl_type.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

class DlIdentifier {
 public:
  // Not global, no components: it names its start atom.
  DlIdentifier() = default;

  // Reads the identifier at the start of text as DL text reads it: "a[1+2]", "a [0x1]"
  // and "(a).b" are a[3], a[1] and a.b, an index expression being evaluated against the
  // current root. A null or empty text gives the empty identifier; "a.b[3]xyz" gives
  // a.b[3]: what follows the identifier is ignored. A text that does not begin with an
  // identifier gives the longest identifier read before the point where it went wrong
  // (often the empty one), and the parser's reports on qoErr, at no file and line 0.
  // Not while a parse runs (dl_parse.h): a text that is not plain then gives the empty
  // identifier and one report.
  explicit DlIdentifier(const char* text);

  DlIdentifier(const DlIdentifier&) = default;
  DlIdentifier& operator=(const DlIdentifier&) = default;

  bool isGlobal() const { return mGlobal != 0; }
  void setGlobal(bool global) { mGlobal = global ? 1 : 0; }

  // The number of components.
  u32 count() const { return mNames.count(); }
  bool isEmpty() const { return mNames.empty(); }

  void appendMember(QoSymbol name);
  // Appends an element component; QO_NONE appends an append mark.
  void appendIndex(u32 index);
  // Drops the last components down to count components (a longer count changes nothing).
  void truncate(u32 count);
  // Not global, no components.
  void clear();

  // The name and the index of component i (below count()).
  QoSymbol name(u32 i) const { return mNames[i]; }
  u32 index(u32 i) const { return mIndices[i]; }
  // DL_ARRAY for an element or append component, DL_AGGREGATE for a member. A member
  // named "DL_ARRAY" reads as an append mark, so it cannot be addressed as a member.
  DlType componentType(u32 i) const { return path().isElement(i) ? DL_ARRAY : DL_AGGREGATE; }

  // The components as a borrowed path; valid until the identifier changes.
  DlPath path() const { return DlPath{mNames.data(), mIndices.data(), mNames.count()}; }

  // Same global flag and components.
  bool operator==(const DlIdentifier& other) const;

 private:
  // Reads text as DlIdentifierScanner does, keeping what it read; true when that was
  // the whole text.
  bool readPlain(const char* text);

  u8 mGlobal = 0;
  QoVector<QoSymbol> mNames;
  QoVector<u32> mIndices;
};

// Writes the text form in base 10 whatever the stream's base; the stream's format state
// is left as it was.
QoStream& operator<<(QoStream& stream, const DlIdentifier& identifier);

// Writes components [from, to) of path in that text form, with the leading "." when
// global; a member at from is written without a dot before it.
void dlWriteComponents(QoStream& stream, const DlPath& path, u32 from, u32 to, bool global);

// Reads the plain form of an identifier text one component at a time, without building
// an identifier (DlIdentifier reads any other form with the parser): an optional leading ".", then a name, and after it any number of
// ".name", "[digits]" and "[]", up to the end of the text. Names are DL names
// ([A-Za-z_][A-Za-z0-9_-]*, not a keyword) and indices decimal (saturating at
// 2147483647, as DL numbers do). Blanks, expressions, hexadecimal numbers and anything
// else are not plain: next() then returns false with atEnd() false.
//
//   DlIdentifierScanner scanner(text);
//   QoSymbol name; u32 index;
//   while (scanner.next(name, index)) { ...one component... }
//   if (!scanner.atEnd()) { ...not plain: the text needs the full reader... }
class DlIdentifierScanner {
 public:
  explicit DlIdentifierScanner(const char* text);

  bool isGlobal() const { return mGlobal; }
  // The next component, as DlIdentifier keeps it; false at the end of the text and at
  // the first byte the plain form does not take.
  bool next(QoSymbol& name, u32& index);
  // True once next() has returned false at the end of the text.
  bool atEnd() const { return mAtEnd; }

 private:
  bool readName(QoSymbol& name);
  bool readBracket(u32& index);
  bool stop(bool atEnd);

  const char* mText;
  bool mGlobal = false;
  bool mFirst = true;
  bool mAtEnd = false;
  bool mStopped = false;
};
