// A handler library for the tests that exports only CreateRequestHandler: the server
// reports the two missing functions and rejects it.
#include "server/wbs_request_handler.h"

extern "C" WBS_EXPORT WbsRequestHandler* CreateRequestHandler(const char*) { return nullptr; }
