// DlType: the type codes of DL atoms and their names. The code of every atom id is kept
// in the atom database's types table; DL_INVALID marks a free id.
//
//   qoErr << DL_AGGREGATE;                  // writes "DL_AGGREGATE"
//   dlDb.types().dump(qoErr, dlTypeName);   // the types table, entry by entry
#pragma once

#include "libs/runtime/qo_types.h"

class QoStream;

// The type codes in code order, each with what its value word holds. The codes are
// stored in every atom's type entry, so the order is fixed; a code's name is its
// enumerator's, "DL_" and the row's name.
#define DL_TYPES(X)                                                 \
  X(INVALID)   /* no value: the id is free */                       \
  X(FLOAT)     /* value word: IEEE 754 single-precision bits */     \
  X(INTEGER)   /* value word: a signed 32-bit integer */            \
  X(STRING)    /* value word: a QoSymbol id */                      \
  X(BOOLEAN)   /* value word: 1 true, 0 false */                    \
  X(AGGREGATE) /* value word: an index into dlAggregatePool */      \
  X(ARRAY)     /* value word: an index into dlArrayPool */

enum DlType : u32 {
#define DL_TYPE_ENUMERATOR(name) DL_##name,
  DL_TYPES(DL_TYPE_ENUMERATOR)
#undef DL_TYPE_ENUMERATOR
};

#define DL_TYPE_ROW(name) +1
inline constexpr u32 DL_TYPE_COUNT = 0 DL_TYPES(DL_TYPE_ROW);
#undef DL_TYPE_ROW
static_assert(DL_INVALID == 0 && DL_ARRAY == 6 && DL_TYPE_COUNT == 7);

// The name of a type code ("DL_FLOAT", ...). A code beyond the table, which no atom
// carries, is named "DL_INVALID". Its form fits the namer of QoStaticVector::dump.
const char* dlTypeName(u32 code);

// True for DL_AGGREGATE and DL_ARRAY, whose value word indexes a pool object.
inline bool dlIsContainer(u32 code) { return code == DL_AGGREGATE || code == DL_ARRAY; }

// Writes the type's name.
QoStream& operator<<(QoStream& stream, DlType type);
