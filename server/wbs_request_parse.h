// Request parsing: one HTTP/1.1 request read from a connection's line reader into the
// request of its transaction. WbsWebServer::parseRequest calls wbsParseRequest with the
// server's parse settings; tests, the fuzzer and the benchmark call it directly.
//
//   WbsLineReader reader(connection);             // one per connection, kept across
//   WbsHttpTransaction tx;                        // requests so pipelined ones survive
//   for (;;) {
//     tx.reset();                                 // then server, port and addresses
//     WbsParseResult result = wbsParseRequest(settings, reader, &tx, &stateWord);
//     if (result == WBS_PARSE_GIVE_UP) break;     // nothing to answer
//     ...                                         // WBS_PARSE_REFUSED: send the status
//   }                                             // set in the response, then close
//
// A refused request is answered with the status the parser set (400, 413 or 501 with
// "Connection: close") and never handed to a handler; its connection is closed after the
// answer, because the rest of its bytes cannot be framed.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_worker_state.h"

class WbsHttpTransaction;
class WbsLineReader;
struct WbsParseSettings;

enum WbsParseResult : u32 {
  // A whole request stands in the transaction: hand it to the handlers.
  WBS_PARSE_OK,
  // Answer the response's status without running a handler, then close the connection.
  WBS_PARSE_REFUSED,
  // Nothing to answer: the client closed, timed out, or was refused as a port abuse
  // (which closed the connection already).
  WBS_PARSE_GIVE_UP,
};

// Reads one request. tx's request must have been reset and its server, port and
// addresses set. stateWord (may be null) is set to ">net" before each line and to "|net"
// after it.
WbsParseResult wbsParseRequest(const WbsParseSettings& settings, WbsLineReader& reader,
                               WbsHttpTransaction* tx, WbsWorkerState* stateWord);
