// The data language's debug tokens, which trace the scanner and the parser. They have no
// level and answer to their names only; their ranks (400s) place them last in the debug
// usage.
#pragma once

#include "libs/runtime/qou_debug_token.h"

// object, rank, name, level (-1: none), description.
#define DL_DEBUG_TOKENS(X)                                                  \
  X(DL_LEX, 400, "DL_LEX", -1, "print out the operation of the dl lexer\n") \
  X(DL_YACC, 401, "DL_YACC", -1, "print out the operation of the dl parser\n")

QOU_DECLARE_DEBUG_TOKENS(dlDebugTokens, DL_DEBUG_TOKENS)
