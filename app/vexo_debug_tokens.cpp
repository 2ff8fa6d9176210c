#include "app/vexo_debug_tokens.h"

QOU_DEFINE_DEBUG_TOKENS(vexoDebugTokens, VEXO_DEBUG_TOKENS)
