// QofServedRoot: files named by texts from outside (the paths of web requests) below a
// root directory, looked up without the symbol table. Every QofPath parse interns its
// components, and symbols are never freed, so a client that sends distinct paths would
// grow the table for ever; here the disk is asked with texts, and an archive only with
// names that the table already holds (an archive's member names were interned when it
// opened, so a name the table lacks is no member).
//
//   QofServedRoot root(QofPath("site", QOF_ARCHIVE_AWARE));   // site/ or site.frk
//   QoCbuf name;
//   if (!qofNormalizeConfined(requestPath, name)) return false;   // "../x", "/x", "~x"
//   QofServedFile file;
//   if (root.find(name.buffer(), file) == QOF_SERVED_REGULAR) ...
//   QoCbuf bytes, why;
//   if (root.read(name.buffer(), maxSize, bytes, why) != QOF_SERVED_REGULAR) ...
//
// Only regular files are served. On disk the file's real path (links resolved) must lie
// below the root's real path, so a symbolic link cannot lead out; a FIFO, a device or a
// socket is refused before it is opened (a FIFO would block the reader for ever). The
// open itself never waits and follows no link: it takes the checked real path below the
// root's directory, so a link swapped in after the check fails it. Inside the root a directory d may be
// replaced by the archive d.frk (a regular file below the root too), as for
// archive-aware paths (qof_archive_fallback.h); a root that is no directory on disk may
// be a pack or lie in one. Archive lookups hold the archive cache's lock.
//
// Safe from any number of threads once constructed: the root is only read.
#pragma once

#include <string>

#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoCbuf;
class QofArchive;

// What a lookup found.
enum QofServedKind : u32 {
  QOF_SERVED_MISSING,    // nothing under the name, on disk or in an archive
  QOF_SERVED_REGULAR,    // a regular file or an archive member file
  QOF_SERVED_REFUSED,    // a directory, a link out of the root, a FIFO, a device, a socket
  QOF_SERVED_TOO_LARGE,  // larger than the bound of read
  QOF_SERVED_FAILED,     // it is there but could not be read
};

struct QofServedFile {
  // Seconds since 1970.
  u64 modificationTime = 0;
  u64 size = 0;
};

// Writes text as a relative name into out ("a/b/c") when it stays below its start: '\'
// counts as '/', runs of separators and "." components drop out, and ".." removes the
// name before it. False (out unspecified) for a text that starts at a root, holds a
// drive ("C:" first), a first component beginning with '~', a "*" component, a byte
// below 0x20 or 0x7F, or a ".." that climbs above the start. The empty text gives an
// empty out and true.
bool qofNormalizeConfined(const char* text, QoCbuf& out);

class QofServedRoot {
 public:
  // The root as configured (a trusted path); an archive-aware root may be, or lie in,
  // an archive.
  explicit QofServedRoot(const QofPath& root);
  ~QofServedRoot();
  QofServedRoot(const QofServedRoot&) = delete;
  QofServedRoot& operator=(const QofServedRoot&) = delete;

  // True when the root is a directory on disk or in an archive.
  bool exists() const { return !mRealRoot.empty() || mArchived; }
  const QofPath& path() const { return mRoot; }

  // The file that name (a qofNormalizeConfined result, not empty) stands for.
  QofServedKind find(const char* name, QofServedFile& file) const;
  // Replaces out's bytes by the whole file name, at most bound bytes (two NULs follow).
  // QOF_SERVED_REGULAR on success; on QOF_SERVED_FAILED why holds the file's text and
  // the reason.
  QofServedKind read(const char* name, u64 bound, QoCbuf& out, QoCbuf& why) const;

 private:
  struct DiskFile {
    std::string realPath;
    QofServedFile stat;
  };
  struct Member {
    QofArchive* archive = nullptr;
    u32 node = 0;
  };

  QofServedKind findOnDisk(const char* name, DiskFile& file) const;
  QofServedKind readFromDisk(const DiskFile& disk, u64 bound, QoCbuf& out, QoCbuf& why) const;
  int openChecked(const std::string& realPath) const;
  // With the archive cache's lock held by the caller.
  QofServedKind findInArchive(const char* name, Member& member) const;
  bool isArchiveBelowRoot(const char* name, u32 length) const;

  QofPath mRoot;
  // The root's real path on disk; empty when the disk has no such directory.
  std::string mRealRoot;
  // The root directory held open for the opens below it; -1 without one.
  int mRootFd = -1;
  // True when the root is a directory in an archive.
  bool mArchived = false;
};
