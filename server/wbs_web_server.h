// WbsWebServer: the embedded HTTP/1.1 server as one object. So far it holds the
// handler libraries and makes handlers from their definitions in the configuration;
// hosts, listen sockets and threads join it later.
//
//   WbsWebServer server;                                   // registers "self"
//   server.loadHandlerLibs(config);                        // "handler", "handlerPath"
//   server.addHandlerLib(QoSymbol("MyLib"), create, destroy, list);
//   WbsHandlerEntry entry;
//   if (server.createHandler(definition, "/srv/www", &entry)) { ... }
//
// A type belongs to the library that registered it last, so a loaded library can
// replace a built-in type and a library added later replaces both. Libraries load by
// name as NAME.so from the "handlerPath" directories, or from the working directory
// without them; every file loaded runs its code in the process, so those directories
// must not be writable by others. Failures are lines on qoErr and leave the server
// without that library or handler.
//
// Everything here runs on the thread that builds and starts the server, before any
// server thread runs; afterwards the libraries are only read. Every WbsHandlerEntry
// that createHandler filled must be released before the server is destroyed, which
// unloads the libraries.
#pragma once

#include <memory>
#include <vector>

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"
#include "server/wbs_handler_lib.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_request_parse.h"

class QoStream;
class WbsHandlerEntry;
class WbsHttpTransaction;
class WbsLineReader;

class WbsWebServer {
 public:
  // The suffix of a handler library's file.
  static constexpr const char* kHandlerLibSuffix = ".so";
  // The column of " in <file root>" on the "Configuring" line.
  static constexpr u16 kConfiguringRootColumn = 40;
  // The column of ": <type>" in the dump of the supported handlers.
  static constexpr u16 kSupportedTypeColumn = 60;

  // Registers the built-in library "self" of the standard handler types.
  WbsWebServer();
  ~WbsWebServer();
  WbsWebServer(const WbsWebServer&) = delete;
  WbsWebServer& operator=(const WbsWebServer&) = delete;

  // Registers a built-in library of the program's own functions.
  void addHandlerLib(QoSymbol name, WbsCreateHandlerFn create, WbsDestroyHandlerFn destroy,
                     WbsListHandlerTypesFn list);
  // Appends library and maps every type it lists to it, replacing earlier mappings.
  void registerHandlerLib(std::unique_ptr<WbsHandlerLib> library);
  // Finds NAME.so in the first of directories that holds it (with none: in the working
  // directory), loads and registers it. False, with a line on qoErr, when the file is
  // not found or is no valid library.
  bool loadHandlerLib(QoSymbol name, const QoVector<QoSymbol>& directories);
  // Loads the libraries the configuration names: each name of "handler" (a string or
  // an array of strings) from the "handlerPath" directories; without "handler", every
  // file ending exactly in ".so" in each of those directories.
  void loadHandlerLibs(DlAtom config);
  // The library that makes type; null after a line on qoErr when none does.
  WbsHandlerLib* findHandlerLib(QoSymbol type);
  // Makes and configures the handler of definition (the keys "type", "cacheControl",
  // "config") into out, which must be empty. fileRoot: the host's root or null. True
  // when a handler stands in out.
  bool createHandler(DlAtom definition, const char* fileRoot, WbsHandlerEntry* out);

  u32 handlerLibCount() const { return static_cast<u32>(mLibraries.size()); }
  WbsHandlerLib* handlerLib(u32 index) const { return mLibraries[index].get(); }

  // "\nHandler Libs: " with each library's name, and "\nSupported Handlers: " with each
  // type, in the order of its first registration, after the library that now makes it.
  void dumpHandlerLibs(QoStream& stream) const;

  // Reads one request from reader (the connection's, kept across its requests) into
  // tx's request, with the parse settings (wbs_request_parse.h).
  WbsParseResult parseRequest(WbsLineReader& reader, WbsHttpTransaction* tx,
                              QoSymbol* stateWord) const;
  // Filled while the server is built, only read once it runs.
  WbsParseSettings& parseSettings() { return mParseSettings; }
  const WbsParseSettings& parseSettings() const { return mParseSettings; }

 private:
  void loadDirectory(QoSymbol directory);

  // Registration order, "self" first.
  std::vector<std::unique_ptr<WbsHandlerLib>> mLibraries;
  // Type symbol id -> index into mLibraries.
  QoTreeValueMap<u32> mTypes;
  QoVector<QoSymbol> mTypeOrder;
  WbsParseSettings mParseSettings;
};
