#include "libs/datalang/dl_debug_tokens.h"

QOU_DEFINE_DEBUG_TOKENS(dlDebugTokens, DL_DEBUG_TOKENS)
