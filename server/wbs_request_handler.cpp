#include "server/wbs_request_handler.h"

// Out of line, so that the program holds the one virtual table and type information
// that every library's handlers refer to.
WbsRequestHandler::WbsRequestHandler() = default;

WbsRequestHandler::WbsRequestHandler(const WbsRequestHandler&) = default;

WbsRequestHandler& WbsRequestHandler::operator=(const WbsRequestHandler&) { return *this; }

WbsRequestHandler::~WbsRequestHandler() = default;
