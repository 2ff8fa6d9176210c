// QoSymbol: a 32-bit id of a text interned once in the process-wide symbol table.
// Equal texts have equal ids, so symbols compare by id; texts never move or go away.
// Id 0 is "*** INVALID SYMBOL ***" (a symbol never set), id 1 the empty text, and the
// other ids follow in the order of interning.
//
//   QoSymbol key("loadSound");
//   if (key == other) ...
//   const char* text = key.text();     // valid for the life of the process
//   qoErr << key + ".tmp" << "\n";
//
// Interning works from any static initialiser, whatever the link order: the table is
// built at its first use. Interning is thread-safe; once more than one lock user is
// declared (qoMutexRefCount), interning takes QoSymbolMutex. Reading a symbol's text or
// length takes no lock at all, since a text, once published, never changes.
#pragma once

#include <atomic>
#include <cstring>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_text_hash.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoStream;

// The table behind every QoSymbol: a 2048-bucket text hash whose first text block is
// 512 bytes, plus a directory from id to text that readers use without the lock.
class QoSymbolTable : private QoTextHash<2048> {
 public:
  // Interns "*** INVALID SYMBOL ***" as id 0 and the empty text as id 1.
  QoSymbolTable();
  ~QoSymbolTable() override;

  // The id of length bytes of text (negative length: up to the NUL). A text whose first
  // byte is NUL, and a null text, give 1 at once.
  u32 intern(const char* text, i32 length = -1);
  // The id of a's bytes followed by b's (negative lengths: up to the NUL); 1 when both
  // are empty.
  u32 internPair(const char* a, const char* b, i32 lengthA = -1, i32 lengthB = -1);
  // Interns exactly length bytes, the empty text included (no shortcut to id 1): for a
  // reader that rebuilds a cleared table in id order.
  u32 internExact(const char* text, u32 length);

  // The id of length bytes of text when they were interned, else 0; nothing is added.
  // For lookups of texts from outside, which must not grow the table: a text that was
  // never interned names nothing that the program knows. The empty text gives 1.
  u32 find(const char* text, u32 length) const;

  // The NUL-terminated text of id, valid for the life of the table; "" for an id never
  // handed out.
  const char* text(u32 id) const;
  // The length of id's text; 0 for an id never handed out.
  u32 length(u32 id) const;
  // The number of symbols.
  u32 count() const;

  // Frees every text and forgets every id, 0 and 1 included. The running system never
  // clears the global table: its texts are promised for the life of the process.
  void clear();

  using QoTextHash<2048>::isValid;
  using QoTextHash<2048>::chunkCount;

 private:
  // Directory entries live in segments that never move: segment s holds 1024 << s
  // entries, so 23 segments cover every u32 id.
  struct Entry {
    const char* text;
    u32 length;
  };
  static constexpr u32 kFirstSegmentBits = 10;
  static constexpr u32 kSegmentCount = 23;

  u32 internUnderLock(const char* text, u32 length);
  u32 internLocked(const char* text, u32 length);
  const Entry* entry(u32 id) const;
  void publish(u32 id);

  std::atomic<Entry*> mSegments[kSegmentCount];
  std::atomic<u32> mPublished;
};

// The one global table, built by qoSymbolTableInit (or the first QoSymbol). It lives to
// the end of the process, so that symbols stay readable in every static destructor.
extern QoSymbolTable* qoSymbolTablePtr;
// Builds the global table when it does not exist yet; safe from any thread and from
// any static initialiser.
void qoSymbolTableInit();
// The lock around interning into the global table; constant-initialised.
extern QoMutex QoSymbolMutex;

// The hit path is inline: a hit costs a few nanoseconds, of which the calls down to
// the text hash would otherwise be a good part. Only a new text leaves it (publish).

inline u32 QoSymbolTable::intern(const char* text, i32 length) {
  if (text == nullptr || text[0] == '\0') {
    return 1;
  }
  return internUnderLock(text, length < 0 ? static_cast<u32>(std::strlen(text)) : static_cast<u32>(length));
}

// QoLockScope is inline down to the lock, so with locking off the hit path makes no call.
[[gnu::always_inline]] inline u32 QoSymbolTable::internUnderLock(const char* text, u32 length) {
  QoLockScope scope(QoSymbolMutex);
  return internLocked(text, length);
}

// Nothing is ever erased from the table, so a new text always gets the next id.
[[gnu::always_inline]] inline u32 QoSymbolTable::internLocked(const char* text, u32 length) {
  u32 id = QoTextHash<2048>::intern(text, length);
  if (id == mPublished.load(std::memory_order_relaxed)) {
    publish(id);
  }
  return id;
}

class QoSymbol {
 public:
  constexpr QoSymbol() : mId(0) {}
  constexpr explicit QoSymbol(u32 id) : mId(id) {}
  // Interns text (length -1: up to the NUL; a null text is the empty text).
  QoSymbol(const char* text, int length = -1);

  u32 id() const { return mId; }
  const char* text() const;
  u32 length() const;
  // True for the empty text and for a symbol never set.
  bool isEmpty() const { return mId <= 1; }

  friend bool operator==(QoSymbol a, QoSymbol b) { return a.mId == b.mId; }
  friend bool operator!=(QoSymbol a, QoSymbol b) { return a.mId != b.mId; }

 private:
  u32 mId;
};

// Concatenation: a when b is unset or empty, b when a is, else the symbol of both texts.
QoSymbol operator+(QoSymbol a, QoSymbol b);
QoSymbol operator+(QoSymbol a, const char* text);

// Writes the symbol's text with the text writer; the empty text writes nothing.
QoStream& operator<<(QoStream& stream, QoSymbol symbol);
// The table's dump: "QoSymbolTable(<count>): " and one line per id, "<id>: \"<text>\"".
QoStream& operator<<(QoStream& stream, const QoSymbolTable& table);

// The symbol of length bytes of text when that text was interned, else the invalid
// symbol (id 0); the table does not grow.
QoSymbol qoSymbolFind(const char* text, u32 length);

// -1, 0 or 1 as a's text sorts before, with or after b's, byte by byte as unsigned
// characters (a text that is a prefix of the other sorts first).
int qoSymbolCompareText(QoSymbol a, QoSymbol b);
// Sorts symbols by text with qoSymbolCompareText.
void qoSymbolSortByText(QoVector<QoSymbol>& symbols);
// The index of an element of sorted (sorted by text) with the same text as symbol,
// found by bisection; -1 when there is none.
i32 qoSymbolSearchByText(QoSymbol symbol, const QoVector<QoSymbol>& sorted);

// QoSymbol16: a symbol kept in 16 bits, for records that store many of them. Only the
// first 65536 ids fit: a text whose id is larger gives the invalid symbol 0 and an
// error line, rather than the symbol of some other text.
class QoSymbol16 {
 public:
  constexpr QoSymbol16() : mId(0) {}
  QoSymbol16(const char* text, int length = -1);
  explicit QoSymbol16(QoSymbol symbol);

  u16 id() const { return mId; }
  QoSymbol symbol() const { return QoSymbol(mId); }
  const char* text() const { return symbol().text(); }

  friend bool operator==(QoSymbol16 a, QoSymbol16 b) { return a.mId == b.mId; }
  friend bool operator!=(QoSymbol16 a, QoSymbol16 b) { return a.mId != b.mId; }

 private:
  u16 mId;
};

QoStream& operator<<(QoStream& stream, QoSymbol16 symbol);
