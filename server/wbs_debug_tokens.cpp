#include "server/wbs_debug_tokens.h"

QOU_DEFINE_DEBUG_TOKENS(wbsDebugTokens, WBS_DEBUG_TOKENS)
