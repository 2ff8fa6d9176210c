// WbsHost: one virtual host, its chain of configured handlers and the features its
// answers get. A request passes the chain in configuration order until a handler
// answers; a handler that rewrites the host name sends the request on to the host of
// that name, at most kMaxRewrites times in a row.
//
//   host {
//     hostname = [ "localhost:8080", "intranet" ];
//     fileRoot = "www";
//     cacheControl = "max-age=60";
//     handler = [ { type = "Std-File"; filter = { excludes = "\\.cgi$"; }; } ];
//   };
//
// The host copies what it needs of its definition when it is built: the workers that
// run its chain never read the DL database. After the server started, the host is
// only read, by any number of workers at once; its handlers accept concurrent calls.
#pragma once

#include <vector>

#include "libs/datalang/dl_atom.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_handler_entry.h"
#include "server/wbs_worker_state.h"

class QoStream;
class WbsTransaction;
class WbsWebServer;

class WbsHost {
 public:
  // Re-dispatches after host-name rewrites that may follow one another.
  static constexpr u32 kMaxRewrites = 5;
  // The column of "Cache Control: " in the dump of a handler.
  static constexpr u16 kCacheControlColumn = 40;

  // Reads "enableCompression", "enableMinification", "enableKeepAlive" (true unless a
  // boolean says otherwise), "fileRoot" and "cacheControl" of definition.
  WbsHost(DlAtom definition, WbsWebServer* server);
  WbsHost(const WbsHost&) = delete;
  WbsHost& operator=(const WbsHost&) = delete;

  // Runs the chain. Before each handler the state word takes its type. True when a
  // handler answered; the response then has a status, the answering type and, for 200
  // and 304, the entry's or the host's Cache-Control unless it had one.
  bool handle(WbsTransaction* tx, WbsWorkerState* stateWord, u32 depth) const;
  // Sends tx on to the host of its rewritten name and port (else that port's default
  // host). False with status 500 and an error message when there is none or depth
  // reached kMaxRewrites.
  bool rewrite(WbsTransaction* tx, WbsWorkerState* stateWord, u32 depth) const;

  void addEntry(WbsHandlerEntry entry) { mEntries.push_back(std::move(entry)); }
  const std::vector<WbsHandlerEntry>& entries() const { return mEntries; }
  WbsWebServer* server() const { return mServer; }

  u8 enableCompression = 1;
  u8 enableMinification = 1;
  u8 enableKeepAlive = 1;
  // 0: none.
  QoSymbol fileRoot;
  QoSymbol cacheControl;

 private:
  // The answer of entry stands: a status for one without, the handler's type, the
  // cache-control default.
  void settle(WbsTransaction* tx, const WbsHandlerEntry& entry, const char* hostText) const;

  std::vector<WbsHandlerEntry> mEntries;
  WbsWebServer* mServer;
};

// "WbsHost:" with its names per port of the server's host map, its features and root,
// and its handlers with their Cache-Control values and filters.
QoStream& operator<<(QoStream& stream, const WbsHost& host);

// The transaction's dump, as an error page quotes it: masked (as every dump) and
// HTML-escaped.
void wbsWriteTransactionForPage(QoStream& stream, WbsTransaction* tx);
