// The application's built-in handler library "VexoHandler": the three functions of the
// plug-in interface (server/wbs_request_handler.h) for its one type, "VexoIndex". The
// web server start-up registers it before the server builds its hosts.
#pragma once

#include "server/wbs_request_handler.h"

extern const char* const vexoHandlerLibName;

// A new VexoIndex when type is exactly "VexoIndex", else null.
WbsRequestHandler* vexoCreateRequestHandler(const char* type);
// Deletes handler through its virtual destructor (null allowed); true.
bool vexoDestroyRequestHandler(WbsRequestHandler* handler);
// {"VexoIndex", null}.
const char** vexoListRequestHandlerTypes();
