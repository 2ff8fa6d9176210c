// QouNameHash: a private cache from a name's text to its QoSymbol, so that a user that
// meets the same few names over and over (the template generator, once per reference)
// interns each of them in the global symbol table only once, and never takes the
// symbol table's lock for a name it has met before.
//
//   QouNameHash names;
//   QoSymbol title = names.symbolOf("TITLE", 5);   // interned once, then cached
//
// The texts live in a QoTextHash of 1024 buckets; the symbol of each cached text is
// kept at the text's id. A cache belongs to one thread at a time.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_text_hash.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QouNameHash {
 public:
  // The first text block holds 256 bytes: a page template names a few dozen things.
  QouNameHash() : mTexts(kFirstBlockSize) {}
  QouNameHash(const QouNameHash&) = delete;
  QouNameHash& operator=(const QouNameHash&) = delete;

  // The symbol of length bytes of text; 0 (the invalid symbol) only when the cache's
  // id range is exhausted.
  QoSymbol symbolOf(const char* text, u32 length) {
    u32 id = mTexts.intern(text, length);
    if (id == QO_NONE) {
      return QoSymbol();
    }
    while (mSymbols.count() <= id) {
      mSymbols.push_back(QoSymbol());
    }
    if (mSymbols[id] == QoSymbol()) {
      mSymbols[id] = QoSymbol(text, static_cast<int>(length));
    }
    return mSymbols[id];
  }

  // The number of names cached.
  u32 count() const { return mTexts.count(); }

 private:
  static constexpr u32 kFirstBlockSize = 256;

  QoTextHash<1024> mTexts;
  QoVector<QoSymbol> mSymbols;
};
