// FileHandler: the standard handler "Std-File". It answers a request with a file below
// its root directory, typed by the file's extension, with an ETag and a Last-Modified
// from the file's modification time, and with 304 when the client holds that version
// already. The root is archive-aware, so it may be (or lie in) a ".frk" pack.
//
//   handler = { type = "Std-File"; config = {
//     root = "www";                       // below the host's file root, or absolute
//     encoding = { type = "text/plain"; ext = ["log", "cfg"]; };
//     cacheFileTimeout = 5;               // seconds between checks against the disk
//     cacheMaxFiles = 1000;               // entries above which the cache evicts
//     maxFileSize = 67108864;             // larger files get an error page
//   }; };
//
// A request path is served only when it stays below the root (no "..", root, drive or
// "~" to climb out), names a regular file whose real path lies below the root's (a
// symbolic link cannot lead out; a FIFO or a device under the root is refused rather
// than left to block a worker), and the file is at most maxFileSize bytes (a larger one
// is answered with status 500 and a message, never read into memory). A path that is
// refused, missing or a directory is not answered here, so the next handler and finally
// the error handler answer it. Request paths never enter the symbol table: the cache is
// keyed by owned texts and the disk is asked through QofServedRoot.
//
// Contents stay in a cache, one FileCacheEntry per path, compared with the disk again
// after cacheFileTimeout seconds; beyond cacheMaxFiles entries, the entries not checked
// within the timeout go, then one more. An entry is shared by the requests that use it,
// so eviction on one worker never frees the entry another worker is serving.
//
// Threads: configure once on the main thread; handle from any number of workers. The
// cache map has one lock, each entry its own; the two are never held together.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "libs/qof/src/qof_served_root.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_types.h"
#include "server/wbs_request_handler.h"

class DlAtom;
class WbsHttpRequest;
class WbsHttpResponse;

// How a file is served: the settings of its handler.
struct FileServeSettings {
  u32 cacheFileTimeout = 5;
  u64 maxFileSize = u64{64} << 20;
};

// One path's cached state; its mutex guards every field but the path and the check time.
class FileCacheEntry {
 public:
  explicit FileCacheEntry(std::string path) : mPath(std::move(path)) {}
  FileCacheEntry(const FileCacheEntry&) = delete;
  FileCacheEntry& operator=(const FileCacheEntry&) = delete;

  // Answers request from the file when it is servable: 200 with the bytes, 304 when the
  // client's If-None-Match holds the ETag, 500 with a message for a file past the size
  // bound. False when the file is not there to serve (or could not be read, with
  // "File read failed unexpectedly (was it a directory?): " and the reason on qoErr).
  bool serve(const QofServedRoot& root, const FileServeSettings& settings, WbsHttpResponse& response,
             const WbsHttpRequest& request);
  // Milliseconds of the monotonic clock at the last check; 0 before the first. Read
  // without the entry's lock.
  u64 lastCheck() const;

 private:
  // Checks the file again when the last check is older than timeout seconds.
  void refresh(const QofServedRoot& root, u32 timeout);

  const std::string mPath;
  QoCbuf mContent;
  std::atomic<u64> mLastCheck{0};
  u64 mModificationTime = 0;
  u64 mSize = 0;
  bool mServable = false;
  QoMutex mMutex;
};

class FileHandler : public WbsRequestHandler {
 public:
  FileHandler();
  ~FileHandler() override;
  FileHandler(const FileHandler&) = delete;
  FileHandler& operator=(const FileHandler&) = delete;

  // Reads the "config" block (see above). False, with "failed to initialize Std-File.
  // No root directory given." or "... No such directory: "root"" on qoErr, without a
  // root that exists.
  bool configure(const char* configText, const char* fileRoot) override;
  bool handle(WbsTransaction* tx) override;

  // The cache entry of path, made when missing (evicting first when the cache is full).
  std::shared_ptr<FileCacheEntry> getCacheEntry(const std::string& path);
  u32 cachedCount();

 private:
  void addEncoding(DlAtom encoding);
  void fillExtensionMap(DlAtom config);
  void readSettings(DlAtom config);
  void evict();
  const char* contentTypeOf(const std::string& path) const;

  std::unique_ptr<QofServedRoot> mRoot;
  std::map<std::string, std::string> mExtensions;
  QoMutex mMutex{"FileHandler"};
  std::map<std::string, std::shared_ptr<FileCacheEntry>> mCache;
  FileServeSettings mSettings;
  u32 mCacheMaxFiles = 1000;
};
