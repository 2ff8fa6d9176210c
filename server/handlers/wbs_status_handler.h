// StatusHandler: the standard handler "Std-Status". It serves diagnostic pages about the
// running server: an index with links, the server dump ("/config"), the memory
// statistics ("/memory"), the symbol table ("/symbols"), a one-line-per-second history
// of the worker pool ("/spawn"), the recent access log with filters ("/access_log"),
// the tail of the system log ("/system_log") and the performance statistics
// ("/performance"). Any other path passes on.
//
//   config {
//     allowedClients = "^127\\.";            // dotted client addresses served (default)
//     selfIPs = "^10\\.1\\.";                 // access-log filter noSelf
//     bots = ["[Bb]ot", "crawl"];             // filters noBots, botsOnly (user agents)
//     boring = "\\.(css|png|ico)$";           // filter noBoring (paths)
//   }
//
// The pages show the server's inside: other clients' requests, paths, configuration and
// every interned text. So they answer only clients whose address matches a pattern of
// "allowedClients" (loopback only by default); every other request passes on and meets
// the chain's 404. Every text from outside (log fields, dumps, the Host, query
// arguments) is HTML-escaped and set as a literal page value, and the filter forms'
// scripts are written inline in the template: the pages load nothing from elsewhere.
//
// A sampler thread records the server's status line once a second while the handler
// has a server (set when a host's chain takes it); the history keeps the newest
// kHistoryLines lines.
//
// Threads: configure once on the main thread; handle from any number of workers. The
// history and the server-reading pages are guarded by the lock "StatusWh".
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_ring.h"
#include "libs/runtime/qo_thread.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_request_handler.h"
#include "server/wbs_template.h"

class QoStream;
class WbsHttpRequest;
class WbsWebServer;

// The access-log page's filters, from the request's query arguments.
struct StatusLogFilter {
  // The switches are on for exactly "true".
  bool noBots = false;
  bool botsOnly = false;
  bool noBoring = false;
  bool noSelf = false;
  bool hasReferrer = false;
  // "20x", "30x", "40x", "50x" or a decimal code; null (absent or empty): any.
  const char* responseCode = nullptr;
  // Compared exactly; null (absent or empty): any.
  const char* method = nullptr;
};

StatusLogFilter wbsStatusLogFilterOf(const WbsHttpRequest& request);

class StatusHandler : public WbsRequestHandler {
 public:
  static constexpr u32 kHistoryLines = 251;
  static constexpr u32 kHistoryLineBytes = 256;
  static constexpr i32 kAccessLogWindow = 400000;
  static constexpr u32 kMaxLogRows = 300;
  static constexpr i32 kSystemLogTail = 10000;
  static constexpr u32 kSampleMicroseconds = 1000000;

  // One page: its path, title suffix, link label and content.
  struct Page;
  // One access-log line cut into its nine fields.
  struct LogEntry;

  // Starts the sampler at once.
  StatusHandler();
  // Stops and joins the sampler, frees the history.
  ~StatusHandler() override;
  StatusHandler(const StatusHandler&) = delete;
  StatusHandler& operator=(const StatusHandler&) = delete;

  // Loads the template and the pattern lists. False after "Failed to configure template
  // for Std-Status" on qoErr.
  bool configure(const char* configText, const char* fileRoot) override;
  // True when a page was sent.
  bool handle(WbsTransaction* tx) override;

  // The server whose pages this handler shows; the server hands itself over when a host
  // takes the handler.
  void setServer(WbsWebServer* server);
  // One tick of the sampler: the server's status line into the history.
  void sample();
  u32 historyCount();
  // The history, newest first, escaped.
  void writeHistory(QoStream& out);
  // The access-log content for the file text (the window read from the file's end).
  void writeAccessLog(QoStream& out, char* text, const StatusLogFilter& filter) const;
  // Whether a client at the dotted address may see the pages.
  bool allowsClient(const char* address) const;

 private:
  static u32 samplerMain(void* argument);
  void buildPage(const Page& page, const WbsHttpRequest& request, QoCbuf& text);
  void writeContent(const Page& page, const WbsHttpRequest& request, QoStream& out);
  void writeAccessLogPage(const WbsHttpRequest& request, QoStream& out);
  void writeSystemLogPage(QoStream& out);
  bool showsEntry(const LogEntry& entry, const StatusLogFilter& filter) const;
  void freeHistory();

  WbsTemplate mTemplate;
  WbsWebServer* mServer = nullptr;
  QoMutex mLock{"StatusWh"};
  bool mStop = false;
  QoThread mSampler;
  QoRing<char*> mHistory;
  QoCbuf mLine;
  QoOwnedVector<QoRegex> mAllowedClients;
  QoOwnedVector<QoRegex> mSelfIPs;
  QoOwnedVector<QoRegex> mBots;
  QoOwnedVector<QoRegex> mBoring;
};
