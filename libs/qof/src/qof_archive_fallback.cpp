#include "libs/qof/src/qof_archive_fallback.h"

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_path.h"

namespace {

// The name path inside an archive: the components from first on, taken as they are
// rather than parsed again from a text.
class InnerPath : public QofPath {
 public:
  InnerPath(const QoVector<QoSymbol>& components, u32 first) {
    QoVector<QoSymbol> rest;
    for (u32 i = first; i < components.count(); ++i) {
      rest.push_back(components[i]);
    }
    setComponents(rest);
  }
};

QofArchive* archiveOfPrefix(const QoVector<QoSymbol>& components, u32 prefixCount) {
  QoSymbol prefix;
  qofJoinComponents(prefix, components, prefixCount);
  return qofArchiveCache.find(prefix);
}

// The archive that holds the path and the index where the rest inside it begins: the
// prefix of all components but the last first, then ever shorter ones down to the first
// component alone. Null when no archive holds it. The caller holds the cache's lock.
QofArchive* findArchive(const QoVector<QoSymbol>& components, u32& restStart) {
  if (components.empty()) {
    return nullptr;
  }
  for (u32 prefixCount = components.count() - 1; prefixCount >= 1; --prefixCount) {
    QofArchive* archive = archiveOfPrefix(components, prefixCount);
    if (archive != nullptr && archive->exists(InnerPath(components, prefixCount))) {
      restStart = prefixCount;
      return archive;
    }
  }
  return nullptr;
}

}  // namespace

bool qofExistsInArchive(const QoVector<QoSymbol>& components) {
  QoLockScope scope(qofArchiveCache.lock());
  u32 restStart = 0;
  return findArchive(components, restStart) != nullptr;
}

bool qofArchiveModificationTime(const QoVector<QoSymbol>& components, u64& time) {
  QoLockScope scope(qofArchiveCache.lock());
  u32 restStart = 0;
  QofArchive* archive = findArchive(components, restStart);
  if (archive == nullptr) {
    return false;
  }
  time = archive->modificationTime(InnerPath(components, restStart));
  return true;
}

QofArchiveRead qofReadViaArchive(const QoVector<QoSymbol>& components, QoCbuf& buffer) {
  QoLockScope scope(qofArchiveCache.lock());
  u32 restStart = 0;
  QofArchive* archive = findArchive(components, restStart);
  if (archive == nullptr) {
    return QOF_ARCHIVE_NOT_FOUND;
  }
  return archive->readFile(InnerPath(components, restStart), buffer) ? QOF_ARCHIVE_READ
                                                                      : QOF_ARCHIVE_FAILED;
}

bool qofListViaArchives(const QoVector<QoSymbol>& components, QoVector<QoSymbol>& out,
                        u32 flags) {
  QoLockScope scope(qofArchiveCache.lock());
  u32 before = out.count();
  for (u32 prefixCount = components.count(); prefixCount >= 1; --prefixCount) {
    QofArchive* archive = archiveOfPrefix(components, prefixCount);
    if (archive != nullptr) {
      archive->listDirectory(InnerPath(components, prefixCount), out, flags);
    }
  }
  return out.count() > before;
}
