// The archive side of archive-aware paths: where a path built with QOF_ARCHIVE_AWARE
// looks when the disk has no such file. A directory d may be replaced by the archive
// file d.frk; the path d/x then names the member x of that archive, and for a/b/c the
// archive a/b.frk is asked before a.frk (the longest directory first).
//
// The path operations call these only for an archive-aware path whose combined
// components are not empty and hold no "*" component; components are those combined
// components. No directory has an archive yet: every answer here is "no archive" until
// the archive cache answers them.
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

// The attribute word (qof_attributes.h) and the modification time of the member that
// the path names; false, outputs untouched, when no archive holds it.
bool qofArchiveAttributes(const QoVector<QoSymbol>& components, u32& attributes);
bool qofArchiveModificationTime(const QoVector<QoSymbol>& components, u64& time);

enum QofArchiveRead : u32 {
  QOF_ARCHIVE_NOT_FOUND,  // no archive holds the path; the buffer is untouched
  QOF_ARCHIVE_READ,       // the buffer holds exactly the member's bytes (and two NULs)
  QOF_ARCHIVE_FAILED,     // an archive holds it, but its bytes could not be read
};
// Reads the member that the path names into buffer.
QofArchiveRead qofReadViaArchive(const QoVector<QoSymbol>& components, QoCbuf& buffer);

// Appends the names that the archives give for the path taken as a directory, with
// flags (QOF_LIST_*): the whole path's own archive first (its root), then the archives
// of ever shorter prefixes, each listing the rest of the path; every archive found adds
// its names. True when out grew.
bool qofListViaArchives(const QoVector<QoSymbol>& components, QoVector<QoSymbol>& out, u32 flags);
