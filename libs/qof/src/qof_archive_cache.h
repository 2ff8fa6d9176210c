// QofArchiveCache: the one process-wide table from a directory's path text to the open
// ".frk" archive that stands in for that directory. Archive-aware paths
// (qof_archive_fallback.h) ask it for every prefix of a path they cannot find on disk,
// so an archive is opened (its header and name tree parsed) at its first use and then
// answers every later lookup from memory; only member bytes are read from the file.
//
//   bool taken = qoLockIfUsed(qofArchiveCache.lock());
//   QofArchive* voices = qofArchiveCache.find(QoSymbol("packs/voices"));  // packs/voices.frk
//   if (voices != nullptr && voices->readFile(QofPath("hello.wav"), bytes)) ...
//   qoUnlockIfTaken(qofArchiveCache.lock(), taken);
//
//   qofClearArchiveCache();   // before a pack file is renamed, replaced or removed
//
// The key is the directory's text exactly as given: a relative and an absolute text of
// the same directory are two entries, each with its own open file. Only archives that
// opened are kept; a directory without an archive costs a failed open at every lookup,
// so an archive that appears later is found by the next one. A cached archive keeps its
// file open until the cache is cleared or the entry removed, and a pack that changes on
// disk is seen anew only after that.
//
// Locking: one QoMutex, lock(), serialises the cache and the use of the archives it
// hands out (opening an archive also uses process-wide reading state). The members
// below do not take it; whoever calls them holds it, through qoLockIfUsed, from the
// lookup until it is done with the archive, so that no other thread can close the
// archive in between. While only one thread runs (qoMutexRefCount 0) that costs nothing.
#pragma once

#include <memory>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree_map.h"
#include "libs/runtime/qo_types.h"

class QofArchive;
class QofPath;

class QofArchiveCache {
 public:
  static constexpr u32 kInitialCapacity = 32;

  // Constant-initialised: usable from any static initialiser. The tables are made at
  // the first lookup.
  constexpr QofArchiveCache() = default;
  QofArchiveCache(const QofArchiveCache&) = delete;
  QofArchiveCache& operator=(const QofArchiveCache&) = delete;
  // Closes every archive and frees the tables, under the lock.
  ~QofArchiveCache();

  // The archive of the directory whose text is directory: the cached one, or the one
  // opened now from that text with ".frk" appended (a relative text is taken from the
  // current directory) and cached. Null for the empty or invalid symbol and when no
  // archive opens; nothing is remembered of a failure, and the failed archive's error
  // stays unreported. The archive belongs to the cache and lives until clear or remove.
  QofArchive* find(QoSymbol directory);
  // Closes and deletes every cached archive; the map is empty afterwards.
  void clear();
  // Closes, deletes and forgets the archive cached under directory's full text, if any.
  void remove(const QofPath& directory);
  // The number of cached archives.
  u32 count() const;

  QoMutex& lock() { return mLock; }

 private:
  // Directory symbol id -> node; a node's index is its archive's place in mArchives.
  // A removed node's index is handed out again with its place.
  struct Tables {
    QoTreeMap<> mDirectories{kInitialCapacity};
    QoOwnedVector<QofArchive> mArchives;
  };

  std::unique_ptr<Tables> mTables;
  QoMutex mLock{"QofArchiveCache"};
};

// The one cache of the process, cleared by its destructor at exit.
extern constinit QofArchiveCache qofArchiveCache;

// Closes and forgets every archive of qofArchiveCache under its lock, so that no pack file
// stays open; the next lookup of each directory opens its file again.
void qofClearArchiveCache();
