// WbsNameIndex: exact-match lookup from a text to its position in a fixed table of
// names (HTTP methods, header names, HTML entity names).
//
// The names form a trie over their shortest unique prefixes (a name that is a prefix of
// another keeps its terminator in its path), packed into one array of cells: a state is
// a cell base, the byte read next picks the cell base + byte, and that cell holds the
// next state or the end of a name. A walk that reaches a name's end has only shown that
// the text begins like that name, so the rest of the text is then compared with the
// rest of the name: a text that merely shares a name's path and its 16-bit hash (the
// check kept per name) is never taken for it, or a crafted header name could pass for
// Content-Length or Host.
//
//   static const char* const kNames[] = {"GET", "HEAD"};
//   static const WbsNameIndex index(kNames, 2);
//   u16 at = index.lookup("HEAD");        // 1; WbsNameIndex::kNotFound for any other text
//
// The index borrows the name texts: they must outlive it (the tables are constants).
// A built index is never changed, so any number of threads may look up at once; the
// tables of this module build theirs as function-local statics, which C++ builds once
// under its own lock before the first user goes on.
#pragma once

#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class WbsNameIndex {
 public:
  static constexpr u16 kNotFound = 65535;
  // The value of a cell that no path uses.
  static constexpr i16 kEmptyCell = -32767;

  // Builds the index of count names; count 0 gives an index that finds nothing. A name
  // that appears twice is found at one of its positions. At most 16383 names.
  WbsNameIndex(const char* const* names, u32 count);

  // The position of text in the table, or kNotFound when text is not exactly one of
  // the names (bytes compared as they are, so case counts). Null text finds nothing.
  u16 lookup(const char* text) const;

  i16 root() const { return mRoot; }
  u16 count() const { return mCount; }
  u16 size() const { return mSize; }
  // The packed trie, read-only: cell values, and the check of each position (the
  // 16-bit djb2 hash that a walk of the name computes over its bytes).
  i16 cell(u16 index) const { return mCells[index]; }
  u16 check(u16 position) const { return mChecks[position]; }

 private:
  struct Walk {
    u16 position;
    u16 hash;
  };
  // Follows text's path; kNotFound when it leaves the trie, else the name's position
  // and the hash of the whole text.
  Walk walk(const char* text) const;
  void build(const char* const* names, u32 count);

  i16 mRoot = 0;
  u16 mCount = 0;
  u16 mSize = 0;
  QoVector<i16> mCells;
  QoVector<u16> mChecks;
  QoVector<const char*> mNames;
};
