// The web server's debug tokens. Their ranks (200s) place them between the drive
// manager's tokens of the user data and configuration (100s) and those of its packs
// (300s) in the debug usage.
#pragma once

#include "libs/runtime/qou_debug_token.h"

// object, rank, name, level, description.
#define WBS_DEBUG_TOKENS(X)                                                             \
  X(wbsRecvBufToken, 200, "recv_buf", 1, "show raw input network buffers")              \
  X(wbsSendBufToken, 201, "send_buf", 1, "show raw output network buffers")             \
  X(wbsSpawnToken, 202, "spawn", 2, "show thread spawning and task queue")              \
  X(wbsTxnParsedToken, 203, "txn_parsed", 2, "show http transactions after parse")      \
  X(wbsTxnHandledToken, 204, "txn_handled", 3, "show http transactions after handling") \
  X(wbsConnProfileToken, 205, "conn_profile", 4, "show socket connection profiling")    \
  X(wbsSockErrToken, 206, "sock_err", 5, "show socket errors")                          \
  X(wbsHeapToken, 207, "heap", 6, "show heap usage")

QOU_DECLARE_DEBUG_TOKENS(wbsDebugTokens, WBS_DEBUG_TOKENS)
