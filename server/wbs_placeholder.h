// A stand-in until the web server's first files arrive. server/ will hold the server object
// and its configuration, hosts and handler chains, the handler libraries with the plug-in
// interface, the dispatcher and its threads, sockets and connections, transactions,
// request parsing and response writing, the access and system logs, performance
// statistics, page templates and process spawning.
//
// It proves that the linker keeps statics that register themselves while nothing calls
// them (see quillet_whole_library): each placeholder folder of the server and the web UI
// holds one such static, which records its folder here, and the tests ask whether it ran.
// Remove each placeholder once real code of its folder registers itself.
#pragma once

#include "libs/runtime/qo_types.h"

// Records that folder's placeholder static ran. Called during static initialisation,
// before main, on the one thread there is; folder is a string literal.
void wbsPlaceholderRegister(const char* folder);

// Whether the placeholder static of folder (such as "server/text") ran.
bool wbsPlaceholderRegistered(const char* folder);
