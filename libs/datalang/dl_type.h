// DlType: the type codes of DL atoms and their names. The code of every atom id is kept
// in the atom database's types table; DL_INVALID marks a free id.
//
//   qoErr << DL_AGGREGATE;                  // writes "DL_AGGREGATE"
//   dlDb.types().dump(qoErr, dlTypeName);   // the types table, entry by entry
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

enum DlType : u32 {
  DL_INVALID = 0,    // no value: the id is free
  DL_FLOAT = 1,      // value word: IEEE 754 single-precision bits
  DL_INTEGER = 2,    // value word: a signed 32-bit integer
  DL_STRING = 3,     // value word: a QoSymbol id
  DL_BOOLEAN = 4,    // value word: 1 true, 0 false
  DL_AGGREGATE = 5,  // value word: an index into dlAggregatePool
  DL_ARRAY = 6,      // value word: an index into dlArrayPool
};

inline constexpr u32 DL_TYPE_COUNT = 7;

// The name of a type code ("DL_FLOAT", ...). A code beyond the table, which no atom
// carries, is named "DL_INVALID". Its form fits the namer of QoStaticVector::dump.
const char* dlTypeName(u32 code);

// True for DL_AGGREGATE and DL_ARRAY, whose value word indexes a pool object.
inline bool dlIsContainer(u32 code) { return code == DL_AGGREGATE || code == DL_ARRAY; }

// Writes the type's name.
QoStream& operator<<(QoStream& stream, DlType type);
