// The archive side of archive-aware paths: where a path built with QOF_ARCHIVE_AWARE
// looks when the disk has no such file. A directory d may be replaced by the archive
// file d.frk; the path d/x then names the member x of that archive, and for a/b/c the
// archive a/b.frk is asked before a.frk (the longest directory first). The archives come
// from the archive cache (qof_archive_cache.h), opened at their first use.
//
// The path operations call these only for an archive-aware path whose combined
// components are not empty and hold no "*" component; components are those combined
// components. Each call holds the cache's lock from its first lookup until it is done
// with the archive it found, so worker threads may call them while another thread
// clears the cache.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoCbuf;

// What a listing of an archive directory asks for; the bits combine.
inline constexpr u32 QOF_LIST_FILES = 1;
inline constexpr u32 QOF_LIST_DIRECTORIES = 2;
inline constexpr u32 QOF_LIST_RECURSIVE = 4;

// True when an archive holds the path as a member (a file or a directory).
bool qofExistsInArchive(const QoVector<QoSymbol>& components);

// The time stamp of the member that the path names (0 for a directory member); false,
// time untouched, when no archive holds it.
bool qofArchiveModificationTime(const QoVector<QoSymbol>& components, u64& time);

enum QofArchiveRead : u32 {
  QOF_ARCHIVE_NOT_FOUND,  // no archive holds the path; the buffer is untouched
  QOF_ARCHIVE_READ,       // the buffer holds exactly the member's bytes (and two NULs)
  QOF_ARCHIVE_FAILED,     // an archive holds it, but its bytes could not be read
};
// Reads the member that the path names into buffer; a directory member reads empty.
QofArchiveRead qofReadViaArchive(const QoVector<QoSymbol>& components, QoCbuf& buffer);

// Appends the names that the archives give for the path taken as a directory, with
// flags (QOF_LIST_*): the whole path's own archive first (its root), then the archives
// of ever shorter prefixes, each listing the rest of the path; every archive found adds
// its names, each name once. Recursive names are name paths from the listed member of
// each archive, so through a shorter prefix they begin with the rest ("sub/x.wav").
// True when out grew.
bool qofListViaArchives(const QoVector<QoSymbol>& components, QoVector<QoSymbol>& out, u32 flags);
