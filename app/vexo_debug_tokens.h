// The drive manager's debug tokens. Their ranks keep the debug usage's order, in which
// the tokens of the user data and the configuration (100s) stand before the web server's
// (200s) and those of the packs (300s) behind them, all before the data language's (400s).
#pragma once

#include "libs/runtime/qou_debug_token.h"

// object, rank, name, level, description.
#define VEXO_DEBUG_TOKENS(X)                                                      \
  X(vexoUserDataToken, 100, "vexo_user_data", 1, "show changes to user data")     \
  X(vexoDlToken, 101, "vexo_dl", 1, "show quillet dl configuration")              \
  X(vexoPackLocalToken, 300, "pack_local", 1, "show local updates to data packs") \
  X(vexoPackNetToken, 301, "pack_net", 1, "show network sync of data packs")

QOU_DECLARE_DEBUG_TOKENS(vexoDebugTokens, VEXO_DEBUG_TOKENS)
