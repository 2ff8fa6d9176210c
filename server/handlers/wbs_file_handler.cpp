#include "server/handlers/wbs_file_handler.h"

#include <cstdio>
#include <utility>

#include "libs/datalang/dl_atom.h"
#include "libs/datalang/dl_getters.h"
#include "libs/datalang/dl_owned_atom.h"
#include "libs/datalang/dl_parse.h"
#include "libs/datalang/dl_root_stack.h"
#include "libs/platform/qop_clock.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qo_vector.h"
#include "server/text/wbs_mime_types.h"
#include "server/wbs_transaction.h"

namespace {

constexpr const char* kHandlerType = "Std-File";
// Extensions of more characters are never looked up, so "x.sv4cpio" is served as HTML.
constexpr size_t kMaxExtensionLength = 4;

// Milliseconds of the monotonic clock, from 1 so that 0 can mean "never checked": a
// change of the wall clock must not keep stale content or force checks.
u64 monotonicMilliseconds() { return qopMonotonicMilliseconds() + 1; }

// The name below the root that a request path stands for: one leading '/' skipped,
// then the confined form; empty when the path leaves the root or names the root itself.
bool servedName(const char* path, QoCbuf& name) {
  if (path == nullptr) {
    return false;
  }
  if (*path == '/') {
    ++path;
  }
  return qofNormalizeConfined(path, name) && !name.isEmpty();
}

}  // namespace

u64 FileCacheEntry::lastCheck() const { return mLastCheck.load(std::memory_order_relaxed); }

void FileCacheEntry::refresh(const QofServedRoot& root, u32 timeout) {
  u64 now = monotonicMilliseconds();
  u64 last = lastCheck();
  if (last != 0 && now - last <= u64{timeout} * 1000) {
    return;
  }
  mLastCheck.store(now, std::memory_order_relaxed);
  mContent.setLength(0);
  QofServedFile file;
  mServable = root.exists() && root.find(mPath.c_str(), file) == QOF_SERVED_REGULAR;
  mModificationTime = mServable ? file.modificationTime : 0;
  mSize = mServable ? file.size : 0;
}

bool FileCacheEntry::serve(const QofServedRoot& root, const FileServeSettings& settings,
                           WbsHttpResponse& response, const WbsHttpRequest& request) {
  QoLockScope scope(mMutex);
  refresh(root, settings.cacheFileTimeout);
  if (!mServable) {
    return false;
  }
  if (mSize > settings.maxFileSize) {
    response.status = 500;
    response.errorMessage.assign("The file is too large to be served.");
    return true;
  }
  // Lower-case hexadecimal without leading zeros, as the server writes its own tags.
  char tag[9];
  std::snprintf(tag, sizeof tag, "%x", static_cast<u32>(mModificationTime));
  response.etag.assign(tag);
  response.lastModified.assign(qoFormatTime(QoTime(mModificationTime), QO_TIME_HTTP, true));
  if (request.doCache && request.ifNoneMatchEquals(tag)) {
    response.status = 304;
    return true;
  }
  if (mContent.isEmpty() && mSize > 0) {
    QoCbuf why;
    QofServedKind kind = root.read(mPath.c_str(), settings.maxFileSize, mContent, why);
    if (kind == QOF_SERVED_TOO_LARGE) {
      mSize = settings.maxFileSize + 1;
      response.status = 500;
      response.errorMessage.assign("The file is too large to be served.");
      return true;
    }
    if (kind != QOF_SERVED_REGULAR) {
      if (kind == QOF_SERVED_FAILED) {
        qoErr << "File read failed unexpectedly (was it a directory?): " << why << "\n";
      }
      mServable = false;
      mModificationTime = 0;
      return false;
    }
  }
  response.status = 200;
  response.content.assign(mContent.buffer(), static_cast<i32>(mContent.cursor()));
  return true;
}

FileHandler::FileHandler() { qoMutexAddRef(); }

FileHandler::~FileHandler() {
  mCache.clear();
  qoMutexRelease();
}

bool FileHandler::configure(const char* configText, const char* fileRoot) {
  DlOwnedAtom owned(DL_AGGREGATE);
  {
    DlRootScope scope(owned);
    dlParse(configText, QoSymbol(kHandlerType));
  }
  DlAtom config = owned.atom();
  QoCbuf rootText;
  QofPath root(nullptr, QOF_ARCHIVE_AWARE);
  if (fileRoot != nullptr) {
    root.append(QofPath(fileRoot));
  }
  if (!dlGetString(config, "root", rootText)) {
    qoErr << "failed to initialize " << kHandlerType << ". No root directory given.\n";
    return false;
  }
  if (!root.append(QofPath(rootText.buffer())) ||
      !(mRoot = std::make_unique<QofServedRoot>(root))->exists()) {
    qoErr << "failed to initialize " << kHandlerType << ". No such directory: \"" << root.text() << "\"\n";
    mRoot.reset();
    return false;
  }
  fillExtensionMap(config);
  readSettings(config);
  return true;
}

// Negative numbers keep the defaults. The size bound is an i32, so a file that passes it
// always fits a response body.
void FileHandler::readSettings(DlAtom config) {
  i32 value = static_cast<i32>(mSettings.cacheFileTimeout);
  if (dlGetInt(config, "cacheFileTimeout", value) && value >= 0) {
    mSettings.cacheFileTimeout = static_cast<u32>(value);
  }
  value = static_cast<i32>(mCacheMaxFiles);
  if (dlGetInt(config, "cacheMaxFiles", value) && value >= 0) {
    mCacheMaxFiles = static_cast<u32>(value);
  }
  value = 0;
  if (dlGetInt(config, "maxFileSize", value) && value >= 0) {
    mSettings.maxFileSize = static_cast<u64>(value);
  }
}

void FileHandler::fillExtensionMap(DlAtom config) {
  for (u32 row = 0; row < wbsMimeTypeCount; ++row) {
    mExtensions[wbsMimeTypes[row].extension] = wbsMimeTypes[row].contentType;
  }
  DlAtom encoding = dlFind(config, "encoding");
  if (encoding.type() == DL_AGGREGATE) {
    addEncoding(encoding);
  } else if (encoding.type() == DL_ARRAY) {
    QoVector<DlAtom> elements;
    encoding.getChildren(elements);
    for (DlAtom element : elements) {
      if (element.type() == DL_AGGREGATE) {
        addEncoding(element);
      }
    }
  }
}

void FileHandler::addEncoding(DlAtom encoding) {
  QoCbuf type;
  if (!dlGetString(encoding, "type", type)) {
    qoErr << "Cannot add encoding. No encoding type found\n";
    return;
  }
  QoVector<const char*> extensions;
  dlGetStringList(encoding, "ext", extensions);
  for (const char* extension : extensions) {
    mExtensions[extension] = type.buffer();
  }
}

const char* FileHandler::contentTypeOf(const std::string& path) const {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot - 1 > kMaxExtensionLength) {
    return nullptr;
  }
  auto found = mExtensions.find(path.substr(dot + 1));
  return found == mExtensions.end() ? nullptr : found->second.c_str();
}

bool FileHandler::handle(WbsTransaction* tx) {
  WbsHttpResponse& response = *tx->response();
  const WbsHttpRequest& request = *tx->request();
  if (response.status != 0 || mRoot == nullptr) {
    return false;
  }
  QoCbuf name;
  if (!servedName(request.effectivePath(), name)) {
    return false;
  }
  std::string path(name.buffer(), name.cursor());
  const char* type = contentTypeOf(path);
  if (type != nullptr) {
    response.setContentType(type);
  }
  if (response.mimeType[0] == '\0') {
    response.setContentType("text/html");
  }
  std::shared_ptr<FileCacheEntry> entry = getCacheEntry(path);
  return entry->serve(*mRoot, mSettings, response, request);
}

std::shared_ptr<FileCacheEntry> FileHandler::getCacheEntry(const std::string& path) {
  QoLockScope scope(mMutex);
  auto found = mCache.find(path);
  if (found != mCache.end()) {
    return found->second;
  }
  if (mCache.size() > mCacheMaxFiles) {
    evict();
  }
  auto entry = std::make_shared<FileCacheEntry>(path);
  mCache.emplace(path, entry);
  return entry;
}

// Under the cache's lock. The check times are read without the entries' locks, so a
// worker reading a large file does not hold up the eviction; the map only drops its
// share of an entry, and a request that holds one keeps it alive.
void FileHandler::evict() {
  u64 now = monotonicMilliseconds();
  u64 timeout = u64{mSettings.cacheFileTimeout} * 1000;
  for (auto at = mCache.begin(); at != mCache.end();) {
    u64 checked = at->second->lastCheck();
    at = checked != 0 && now - checked > timeout ? mCache.erase(at) : std::next(at);
  }
  if (mCache.size() > mCacheMaxFiles) {
    mCache.erase(mCache.begin());
  }
}

u32 FileHandler::cachedCount() {
  QoLockScope scope(mMutex);
  return static_cast<u32>(mCache.size());
}
