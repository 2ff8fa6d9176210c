// QoSymbol: a 32-bit id of a text interned once in the process-wide symbol table.
// Equal texts have equal ids, so symbols compare by id; texts never move or go away.
// Id 0 is "*** INVALID SYMBOL ***" (a symbol never set), id 1 the empty text.
//
//   QoSymbol key("loadSound");
//   if (key == other) ...
//   const char* text = key.text();
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

class QoSymbolTable {
 public:
  QoSymbolTable();
  ~QoSymbolTable();
  QoSymbolTable(const QoSymbolTable&) = delete;
  QoSymbolTable& operator=(const QoSymbolTable&) = delete;

  // Interns length bytes of text (negative length: up to the NUL); returns the id.
  u32 intern(const char* text, i32 length = -1);
  // Interns the concatenation of a and b.
  u32 internPair(const char* a, const char* b, i32 lengthA = -1, i32 lengthB = -1);
  // The NUL-terminated text of id; valid for the life of the process.
  const char* text(u32 id) const;
  u32 length(u32 id) const;
  // The number of symbols.
  u32 count() const;

 private:
  struct Impl;
  Impl* mImpl;
};

// The one global table, built by qoSymbolTableInit (or the first QoSymbol).
extern QoSymbolTable* qoSymbolTablePtr;
void qoSymbolTableInit();

class QoSymbol {
 public:
  constexpr QoSymbol() : mId(0) {}
  constexpr explicit QoSymbol(u32 id) : mId(id) {}
  // Interns text (length -1: up to the NUL).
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

// Writes the symbol's text with the stream's text writer.
QoStream& operator<<(QoStream& stream, QoSymbol symbol);
