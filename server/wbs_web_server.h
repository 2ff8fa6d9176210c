// WbsWebServer: the embedded HTTP/1.1 server as one object, built from a DL
// configuration aggregate.
//
//   WbsWebServer server(config);      // logs, settings, banned lists, libraries, error handler
//   server.addHandlerLib(QoSymbol("MyLib"), create, destroy, list);   // optional
//   server.start(config);             // hosts and chains, the dump, listeners, workers
//   ...
//   // the destructor stops the threads and shuts the server down in order
//
// The constructor reads the server keys ("systemLogFile", "accessLogFile", the five
// "spawn..." worker settings, "cacheControl", "workingDirectory", "defaultHost",
// "bannedUserAgents", "bannedUrls", "bannedIPs", "handlerPath", "defaultListenPort",
// "handler", "errorHandler", "listenAddress"); a key of another type counts as absent.
// It never fails as a whole: every problem is a line on qoErr and leaves that feature
// out. The system log receives a copy of every line written to qoErr from then on.
//
// "workingDirectory" does not move the process (the drive manager's files are relative
// to the process's directory, shared by every thread): the server resolves its own
// relative paths against it instead, the handler directories and libraries and the
// hosts' file roots. The log files stay relative to the process's directory.
//
// A type belongs to the library that registered it last, so a loaded library can
// replace a built-in type and a library added later replaces both. Libraries load by
// name as NAME.so from the "handlerPath" directories, or from the working directory
// without them; every file loaded runs its code in the process, so those directories
// must not be writable by others.
//
// Threads: construction, addHandlerLib, start and destruction run on one thread (the
// DL database is main-thread only) while no server thread runs. start ends by starting
// the statistics sampler, the worker threads and a listen thread per listening socket
// (wbs_dispatcher.h); the workers run the connection loop (wbs_connection_loop.cpp).
// After start, the settings, lists, host map and hosts are only read, by any number of
// threads; only the banned-IP set changes (addBannedIP), under its own lock.
#pragma once

#include <memory>
#include <vector>

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"
#include "server/wbs_banned_ips.h"
#include "server/wbs_dispatcher.h"
#include "server/wbs_handler_entry.h"
#include "server/wbs_handler_lib.h"
#include "server/wbs_host.h"
#include "server/wbs_host_map.h"
#include "server/wbs_log_file_sink.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_perf.h"
#include "server/wbs_request_parse.h"
#include "server/wbs_socket.h"

class QoStream;
class WbsHttpTransaction;
class WbsLineReader;

// The worker settings of the "spawn..." keys.
using WbsSpawnSettings = WbsWorkerSettings;

class WbsWebServer : public WbsConnectionServer {
 public:
  // The suffix of a handler library's file.
  static constexpr const char* kHandlerLibSuffix = ".so";
  // The column of " in <file root>" on the "Configuring" line.
  static constexpr u16 kConfiguringRootColumn = 40;
  // The column of ": <type>" in the dump of the supported handlers.
  static constexpr u16 kSupportedTypeColumn = 60;
  // The column of "Cache Control: " after the error handler's type in the dump.
  static constexpr u16 kErrorHandlerCacheColumn = 40;
  // The width of the setting labels in the dump.
  static constexpr u16 kSettingLabelWidth = 26;

  // Builds the server from config (an aggregate; null or anything else: every default).
  explicit WbsWebServer(DlAtom config = DlAtom());
  // The shutdown: listeners closed, hosts, the error handler and the libraries
  // destroyed, the access log closed, the shutdown banner, the system log closed.
  ~WbsWebServer();
  WbsWebServer(const WbsWebServer&) = delete;
  WbsWebServer& operator=(const WbsWebServer&) = delete;

  // Builds the hosts of config's "host", writes the dump to qoErr, opens a listening
  // socket per port of the host map and, when one opened, starts the threads. Only
  // reports when nothing can be served.
  void start(DlAtom config);
  // True once start opened at least one listening socket.
  bool isRunning() const;
  // The address the listening sockets are bound to (host byte order).
  u32 listenAddress() const { return mListenAddress; }
  // The listening sockets, in ascending port order.
  const QoOwnedVector<WbsSocket>& listenSockets() const { return mListenSockets; }

  // Bans the dotted-decimal address of text from the next accept on; nothing for a
  // text that parses to 0. Safe while the server runs.
  void addBannedIP(const char* text) { mBannedIPs.add(text); }
  const WbsBannedIPs& bannedIPs() const { return mBannedIPs; }
  // The current UTC time, a blank, the worker statistics and "\n".
  void printStatusLine(QoStream& stream) const;

  // Builds one host from its definition, makes its handlers and registers its names.
  void configureHost(DlAtom definition);
  // Makes one handler of definition for host and appends it to host's chain.
  void addHostHandler(DlAtom definition, WbsHost* host);
  // Whether a host serves name on port (0: on any port).
  bool hasHost(QoSymbol name, u32 port) const;
  // The same for a text, for threads that must not make symbols (workers).
  bool hasHost(const char* name, u32 port) const;

  // The request's passes through the host's chain and the error handler: picks the
  // host, runs the chain (501 for a refused method), turns an unanswered request into
  // 500, gives error statuses a second pass, and runs the 401 pass for a handler that
  // asked for authentication. stateWord is the worker's. The chosen host, or null.
  const WbsHost* handleTransaction(WbsHttpTransaction* tx, WbsWorkerState* stateWord) const;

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
  // "config", "filter") into out, which must be empty. fileRoot: the host's root or
  // null. True when a handler stands in out; otherwise out is left empty.
  bool createHandler(DlAtom definition, const char* fileRoot, WbsHandlerEntry* out);

  u32 handlerLibCount() const { return static_cast<u32>(mLibraries.size()); }
  WbsHandlerLib* handlerLib(u32 index) const { return mLibraries[index].get(); }

  // "\nHandler Libs: " with each library's name, and "\nSupported Handlers: " with each
  // type, in the order of its first registration, after the library that now makes it.
  void dumpHandlerLibs(QoStream& stream) const;

  const WbsHostMap& hostMap() const { return mHostMap; }
  const QoOwnedVector<WbsHost>& hosts() const { return mHosts; }
  const WbsHandlerEntry& errorHandler() const { return mErrorHandler; }
  const WbsSpawnSettings& spawnSettings() const { return mSpawn; }
  const QoOwnedVector<QoRegex>& bannedUrls() const { return mBannedUrls; }
  // 0: none.
  QoSymbol cacheControl() const { return mCacheControl; }
  QoSymbol systemLogName() const { return mSystemLogName; }
  QoSymbol accessLogName() const { return mAccessLogName; }
  QoSymbol workingDirectory() const { return mWorkingDirectory; }
  // Every access-log line goes here; without an access log it has no sink.
  QoSinkStream& accessLog() { return mAccessLog; }

  // Reads one request from reader (the connection's, kept across its requests) into
  // tx's request, with the parse settings (wbs_request_parse.h).
  WbsParseResult parseRequest(WbsLineReader& reader, WbsHttpTransaction* tx,
                              WbsWorkerState* stateWord) const;

  // What the request parser reads: "bannedUserAgents", "maxContentLength". Filled while
  // the server is built, only read once it runs.
  WbsParseSettings& parseSettings() { return mParseSettings; }
  const WbsParseSettings& parseSettings() const { return mParseSettings; }

  // path as the server reads it: relative to "workingDirectory" when one is given and
  // path is relative.
  QoSymbol resolvePath(QoSymbol path) const;

  // The worker threads' part: serves connection until no further request can be read,
  // the answer closed it, or the server stops; false in those cases, true when it
  // ended on a request that could not be answered (a banned URL).
  bool handleConnection(WbsConnection& connection, u32 port, WbsWorkerState& state);
  // Answers one parsed request; false when it is refused unanswered (a banned URL, the
  // connection then closed). *keepOpen tells whether the connection serves another.
  bool handleRequest(WbsConnection& connection, WbsLineReader& reader, WbsHttpTransaction& tx,
                     WbsWorkerState& state, bool* keepOpen);
  void serveConnection(WbsConnection& connection, u32 port, WbsWorkerState& state) override;
  bool isBannedAddress(u32 address) const override;
  // Null before start and when nothing listens.
  WbsDispatcher* dispatcher() const { return mDispatcher.get(); }
  WbsPerf& perf() { return mPerf; }

 private:
  // The sampler, the workers and a listen thread per listening socket.
  void startThreads();
  // The orderly stop of the threads.
  void stopListening();
  bool isBannedUrl(const char* path) const;
  void openLogs(DlAtom config);
  void readSettings(DlAtom config);
  void buildErrorHandler(DlAtom config);
  void loadDirectory(QoSymbol directory);
  void openListeners(DlAtom config);
  // The chain's passes for a transaction that has its host.
  void runPasses(WbsHttpTransaction* tx, const WbsHost* host, WbsWorkerState* stateWord) const;
  void callErrorHandler(WbsHttpTransaction* tx) const;

  WbsHostMap mHostMap;
  // Registration order, "self" first.
  std::vector<std::unique_ptr<WbsHandlerLib>> mLibraries;
  // Type symbol id -> index into mLibraries.
  QoTreeValueMap<u32> mTypes;
  QoVector<QoSymbol> mTypeOrder;
  WbsParseSettings mParseSettings;
  QoOwnedVector<WbsHost> mHosts;
  WbsHandlerEntry mErrorHandler;
  QoOwnedVector<QoRegex> mBannedUrls;
  WbsBannedIPs mBannedIPs;
  // Guards the listen sockets and the running flag.
  mutable QoMutex mListenLock;
  QoOwnedVector<WbsSocket> mListenSockets;
  bool mRunning = false;
  u32 mListenAddress = WbsSocket::kAnyAddress;
  WbsSpawnSettings mSpawn;
  QoSymbol mAccessLogName;
  QoSymbol mSystemLogName;
  QoSinkStream mAccessLog;
  std::unique_ptr<WbsLogFileSink> mAccessLogSink;
  std::unique_ptr<WbsLogFileSink> mSystemLogSink;
  QoSymbol mCacheControl;
  QoSymbol mWorkingDirectory;
  WbsPerf mPerf;
  std::unique_ptr<WbsDispatcher> mDispatcher;
};

// The server dump: its settings, lists, libraries and types, error handler and hosts.
QoStream& operator<<(QoStream& stream, const WbsWebServer& server);
