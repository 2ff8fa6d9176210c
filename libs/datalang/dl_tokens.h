// The tokens of DL text and the semantic value that travels with them: the one
// definition that the scanner (dl_lexer.h), the bison-generated parser and the evaluator
// (dl_evaluator.h) share.
//
// The codes follow bison's numbering: 0 is the end of the text, 256 and 257 are bison's
// own error and invalid tokens, and the grammar's tokens run from 258 in the order of
// DL_TOKENS. The grammar takes this enum instead of generating its own: it is built with
// `%define api.prefix {dl}` (whose header skips its enum when DLTOKENTYPE is defined),
// includes this header from `%code requires`, and declares the tokens with one %token
// line in exactly the order of DL_TOKENS, so that bison numbers them as we do. Its stack
// holds values of its own, narrower than DlSemanticValue (dl_parser.y).
#pragma once

#include <type_traits>

#include "libs/qof/src/qo_source_pos.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class DlIdentifier;

// The grammar's tokens in code order; each name is also what the scanner's trace prints.
#define DL_TOKENS(X)     \
  X(OP_PAREN_TOKEN)      \
  X(CL_PAREN_TOKEN)      \
  X(OP_SUBOBJ_TOKEN)     \
  X(CL_SUBOBJ_TOKEN)     \
  X(OP_ARRAY_TOKEN)      \
  X(CL_ARRAY_TOKEN)      \
  X(IDENTIFIER_TOKEN)    \
  X(NUMBER_TOKEN)        \
  X(HEXNUM_TOKEN)        \
  X(FLOAT_TOKEN)         \
  X(STRING_TOKEN)        \
  X(PLUS_TOKEN)          \
  X(MINUS_TOKEN)         \
  X(MULTIPLY_TOKEN)      \
  X(DIVIDE_TOKEN)        \
  X(MOD_TOKEN)           \
  X(LEFT_SHIFT_TOKEN)    \
  X(RIGHT_SHIFT_TOKEN)   \
  X(L_OR_TOKEN)          \
  X(L_AND_TOKEN)         \
  X(OR_TOKEN)            \
  X(AND_TOKEN)           \
  X(NOT_TOKEN)           \
  X(XOR_TOKEN)           \
  X(COMPLEMENT_TOKEN)    \
  X(EQUAL_TOKEN)         \
  X(NOT_EQUAL_TOKEN)     \
  X(GREATER_TOKEN)       \
  X(LESS_TOKEN)          \
  X(GREATER_EQUAL_TOKEN) \
  X(LESS_EQUAL_TOKEN)    \
  X(SUBOBJ_TOKEN)        \
  X(COMMA_TOKEN)         \
  X(ASSIGN_TOKEN)        \
  X(LOCAL_TOKEN)         \
  X(MIMIC_TOKEN)         \
  X(TRUE_TOKEN)          \
  X(FALSE_TOKEN)         \
  X(NULL_TOKEN)          \
  X(INCLUDE_TOKEN)       \
  X(ENDLINE_TOKEN)

#define DLTOKENTYPE
#define DL_TOKEN_ENUMERATOR(name) name,
enum DlToken : int {
  DLEMPTY = -2,   // the parser holds no lookahead
  DLEOF = 0,      // end of the text
  DLerror = 256,  // the parser's error token
  DLUNDEF = 257,  // a code the grammar does not know
  DL_TOKENS(DL_TOKEN_ENUMERATOR)
  DL_TOKEN_LIMIT  // one past the last token
};
#undef DL_TOKEN_ENUMERATOR

inline constexpr int DL_FIRST_TOKEN = OP_PAREN_TOKEN;
static_assert(OP_PAREN_TOKEN == 258 && ENDLINE_TOKEN == 298);

// The trace name of a token code ("OP_PAREN_TOKEN" for 258); null for 0 and for any
// code outside the grammar's tokens.
inline const char* dlTokenName(int code) {
#define DL_TOKEN_NAME(name) #name,
  static constexpr const char* kNames[] = {DL_TOKENS(DL_TOKEN_NAME)};
#undef DL_TOKEN_NAME
  if (code < DL_FIRST_TOKEN || code >= DL_TOKEN_LIMIT) {
    return nullptr;
  }
  return kNames[code - DL_FIRST_TOKEN];
}

// The value of every grammar symbol. The scanner fills pos for every token, and
// besides: integer and isFloat 0 for NUMBER and HEXNUM, floatValue and isFloat 1 for
// FLOAT, symbol for IDENTIFIER and STRING. Fields a token does not set keep what the
// previous token left and mean nothing. The last five fields are the evaluator's own.
struct DlSemanticValue {
  QoSourcePos pos;
  i32 integer;
  QoSymbol symbol;
  float floatValue;
  u32 isFloat;
  bool boolean;
  bool local;                 // an lvalue written with "local"
  u32 atom;                   // a value's atom id
  DlIdentifier* identifier;   // owned by the parser while the rule runs
  u32 concatenation;          // a string being concatenated: 1 + its buffer's number
};

// Values are copied as bytes, by the scanner's callers and the grammar's actions.
static_assert(std::is_trivially_copyable_v<DlSemanticValue>);
