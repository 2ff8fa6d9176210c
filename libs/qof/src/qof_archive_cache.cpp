#include "libs/qof/src/qof_archive_cache.h"

#include <memory>
#include <utility>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_path.h"

constinit QofArchiveCache qofArchiveCache;

QofArchiveCache::~QofArchiveCache() {
  // A worker thread may still be reading at exit.
  QoLockScope scope(mLock);
  mTables.reset();
}

QofArchive* QofArchiveCache::find(QoSymbol directory) {
  if (directory.isEmpty()) {
    return nullptr;
  }
  if (mTables == nullptr) {
    mTables = std::make_unique<Tables>();
  }
  u32 node = mTables->mDirectories.find(directory.id());
  if (mTables->mDirectories.isLive(node)) {
    return mTables->mArchives[node];
  }
  // Both the compression flag and the content version come from the file.
  auto archive = std::make_unique<QofArchive>(1, 0);
  if (!archive->open(QofPath(directory + ".frk"))) {
    return nullptr;
  }
  node = mTables->mDirectories.insert(directory.id());
  if (node == QO_NONE) {
    return nullptr;
  }
  return mTables->mArchives.reset(node, std::move(archive));
}

void QofArchiveCache::clear() {
  if (mTables == nullptr) {
    return;
  }
  mTables->mArchives.clear();
  mTables->mDirectories.clear();
}

void QofArchiveCache::remove(const QofPath& directory) {
  if (mTables == nullptr) {
    return;
  }
  u32 node = mTables->mDirectories.find(directory.symbol().id());
  if (!mTables->mDirectories.isLive(node)) {
    return;
  }
  mTables->mArchives.reset(node);
  mTables->mDirectories.erase(node);
}

u32 QofArchiveCache::count() const {
  return mTables == nullptr ? 0 : mTables->mDirectories.liveCount();
}

void qofClearArchiveCache() {
  bool taken = qoLockIfUsed(qofArchiveCache.lock());
  qofArchiveCache.clear();
  qoUnlockIfTaken(qofArchiveCache.lock(), taken);
}
