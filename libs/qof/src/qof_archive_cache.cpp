/*
 * Opens directory archives on first lookup and keeps them as owned raw pointers in a lazily made
 * map keyed by symbol id. Clearing and removal delete the archives before dropping their entries,
 * so pointers handed out earlier dangle afterwards. Only the destructor and the free function at
 * the end take the lock themselves.
 */
#include "libs/qof/src/qof_archive_cache.h"

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"

constinit QofArchiveCache qofArchiveCache;

QofArchiveCache::~QofArchiveCache() {
  // A worker thread may still be reading at exit.
  QoLockScope scope(mLock);
  clear();
  delete mMap;
  mMap = nullptr;
}

QofArchive* QofArchiveCache::find(QoSymbol directory) {
  if (directory.isEmpty()) {
    return nullptr;
  }
  if (mMap == nullptr) {
    mMap = new Map(kInitialCapacity, nullptr);
  }
  // Null can only mean a missing key, because an archive that failed to open is never stored.
  QofArchive* cached = mMap->valueOf(directory.id());
  if (cached != nullptr) {
    return cached;
  }
  // Both the compression flag and the content version come from the file.
  QofArchive* archive = new QofArchive(1, 0);
  if (!archive->open(QofPath(directory + ".frk"))) {
    delete archive;
    return nullptr;
  }
  mMap->set(directory.id(), archive);
  return archive;
}

void QofArchiveCache::clear() {
  if (mMap == nullptr) {
    return;
  }
  for (QofArchive* archive : mMap->values()) {
    delete archive;
  }
  mMap->clear();
}

void QofArchiveCache::remove(const QofPath& directory) {
  if (mMap == nullptr) {
    return;
  }
  u32 node = mMap->find(directory.symbol().id());
  if (!mMap->isLive(node)) {
    return;
  }
  // The pointer is reached through node, so the delete has to come before the erase.
  delete mMap->value(node);
  mMap->erase(node);
}

u32 QofArchiveCache::count() const {
  return mMap == nullptr ? 0 : mMap->liveCount();
}

void qofClearArchiveCache() {
  bool taken = qoLockIfUsed(qofArchiveCache.lock());
  qofArchiveCache.clear();
  qoUnlockIfTaken(qofArchiveCache.lock(), taken);
}
