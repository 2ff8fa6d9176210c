// The web UI's web server: startWebServer builds the server of a DL configuration with
// the application's handler library, starts it, and starts a monitor thread that writes
// the server's status line to qoErr every 250 ms while the debug token "spawn" is on:
//
//   WbsWebServer* server = startWebServer(config);   // main thread
//   ...                                              // vexoWebServer() == server
//   stopWebServer();                                 // monitor joined, server freed
//
// The program's start-up does not call it; its embedding caller does (corvane-serve
// --webui), and ends it with stopWebServer.
//
// Threads: start and stop run on the main thread, since building the server parses DL.
// The server pointer may be read by any thread (the index page asks it which drive keys
// name a host): it is set before the server serves and cleared only after the server
// and its threads are gone.
#pragma once

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_types.h"

class WbsWebServer;

// The monitor's step.
constexpr u32 kServerMonitorStepUsec = 250000;

// Builds, configures and starts the server of config, registers "VexoHandler" before
// its hosts are built, and starts the monitor. The server, also from vexoWebServer().
// A server already running is stopped first.
WbsWebServer* startWebServer(DlAtom config);
// Ends the monitor, shuts the server down and frees it; nothing without one.
void stopWebServer();
// The server startWebServer made, or null.
WbsWebServer* vexoWebServer();
// Whether the monitor thread is in its loop (it ends by itself once the server has no
// listening socket).
bool webServerMonitorRunning();
// Testing aid: makes server (not owned) the one the index page reads; null clears it.
void vexoSetWebServerForTesting(WbsWebServer* server);

// The monitor thread's body (argument: the server): sleeps one step, then while the
// server listens and no stop was asked writes its status line when "spawn" is on and
// sleeps again. 0.
u32 serverMonitorLoop(void* server);
