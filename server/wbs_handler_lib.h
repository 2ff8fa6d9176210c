// WbsHandlerLib: one registered handler library, loaded from a shared object or built
// into the program, and the maker of the handlers of the types it lists.
//
//   std::unique_ptr<WbsHandlerLib> lib = WbsHandlerLib::load(QoSymbol("./handlers/x.so"));
//   if (lib->isValid()) {
//     WbsRequestHandler* handler = lib->create(QoSymbol("X-Hello"));
//     ...
//     lib->destroy(handler);
//   }
//
// A loaded library is valid only when it exports all three functions of the plug-in
// interface (wbs_request_handler.h); one that lacks some is unloaded at once, after a
// line on qoErr per missing function (none when it lacks all three). The destructor
// unloads the library, so every handler it made must be destroyed before.
//
// Loading runs each library's statics; the server loads on the thread that starts it,
// before its own threads run.
#pragma once

#include <memory>

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_request_handler.h"

class QoStream;

class WbsHandlerLib {
 public:
  // A built-in library: always valid, no module.
  WbsHandlerLib(QoSymbol name, WbsCreateHandlerFn create, WbsDestroyHandlerFn destroy,
                WbsListHandlerTypesFn list);
  // The shared object at path (given to the loader as it stands: a path with a '/').
  // A file that does not load gives "Failed to load: <path>" and the loader's reason on
  // qoErr and an invalid library.
  static std::unique_ptr<WbsHandlerLib> load(QoSymbol path);
  ~WbsHandlerLib();
  WbsHandlerLib(const WbsHandlerLib&) = delete;
  WbsHandlerLib& operator=(const WbsHandlerLib&) = delete;

  // The path as loaded, or the built-in library's name.
  QoSymbol name() const { return mName; }
  bool isValid() const { return mValid; }
  // A new handler of type, or null when the library does not make it.
  WbsRequestHandler* create(QoSymbol type) const;
  // Destroys a handler that this library made; null is allowed.
  void destroy(WbsRequestHandler* handler) const;
  // The type names ended by a null entry, or null when there are none.
  const char** listTypes() const;

 private:
  struct ModuleCloser {
    void operator()(void* module) const;
  };
  using Module = std::unique_ptr<void, ModuleCloser>;

  WbsHandlerLib(QoSymbol name, Module module);
  // Looks the three functions up; the lines for the missing ones; validity.
  void bind();

  QoSymbol mName;
  Module mModule;
  WbsCreateHandlerFn mCreate = nullptr;
  WbsDestroyHandlerFn mDestroy = nullptr;
  WbsListHandlerTypesFn mList = nullptr;
  bool mValid = false;
};

// The library's name.
QoStream& operator<<(QoStream& stream, const WbsHandlerLib& library);
