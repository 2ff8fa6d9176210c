// The plug-in interface: what a handler library is made of.
//
// Every request handler derives from WbsRequestHandler, which the program exports, and
// is made and destroyed by a handler library: a shared object loaded at run time
// ("NAME.so", found in the configuration's "handlerPath" directories) or a built-in
// library of three functions of the program. A library exports, as C functions:
//
//   extern "C" WBS_EXPORT WbsRequestHandler* CreateRequestHandler(const char* type);
//   extern "C" WBS_EXPORT bool DestroyRequestHandler(WbsRequestHandler* handler);
//   extern "C" WBS_EXPORT const char** ListRequestHandlerTypes();
//
// CreateRequestHandler gives a new handler of a type the library makes, or null;
// DestroyRequestHandler destroys one it made (null allowed; the result is not used);
// ListRequestHandlerTypes the type names ended by a null entry (null: none), read once
// when the library is registered.
//
// A library links no static library of ours: it gets memory only through the shared
// heap (wbs_server_heap.h; WbsString uses it, and the program's operator new is the one
// every module calls) and it must be built by the same compiler as the program. Its
// statics run when it is loaded, on the thread that starts the server.
//
// configure runs once on that thread with the handler's "config" block written as DL
// text, and the host's file root or null; false means the handler is not used and is
// destroyed at once. handle runs on worker threads, concurrently for one handler when
// several workers serve one host: a handler locks its own shared state. It returns
// whether it answered (status and body set on the response).
#pragma once

#include "libs/runtime/qo_types.h"
#include "server/wbs_server_heap.h"

class WbsTransaction;

class WBS_EXPORT WbsRequestHandler {
 public:
  WbsRequestHandler();
  WbsRequestHandler(const WbsRequestHandler& other);
  WbsRequestHandler& operator=(const WbsRequestHandler& other);
  virtual ~WbsRequestHandler();

  virtual bool configure(const char* configText, const char* fileRoot) = 0;
  virtual bool handle(WbsTransaction* tx) = 0;
};

// The three functions of a handler library.
using WbsCreateHandlerFn = WbsRequestHandler* (*)(const char* type);
using WbsDestroyHandlerFn = bool (*)(WbsRequestHandler* handler);
using WbsListHandlerTypesFn = const char** (*)();
