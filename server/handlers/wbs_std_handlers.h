// The built-in handler library "self": the five standard handler types of the server,
// "Std-File", "Std-Error", "Std-Rewrite", "Std-Status" and "Std-Cgi", made by the
// program itself through the same three functions a loaded library exports. The server
// registers it first, so a loaded library may replace any of its types.
//
// A type whose handler the program does not provide answers null from the create
// function, as for a type the library does not make.
#pragma once

#include "server/wbs_request_handler.h"

// A new standard handler of type (compared exactly), or null.
WbsRequestHandler* wbsStdCreateRequestHandler(const char* type);
// Deletes handler (null allowed); true.
bool wbsStdDestroyRequestHandler(WbsRequestHandler* handler);
// The five type names, ended by null.
const char** wbsStdListRequestHandlerTypes();
