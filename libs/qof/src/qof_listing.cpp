/*
 * Lists directories and expands wildcard paths. The listing calls combine the path, scan the disk
 * with a "*" added, and for an archive-aware path add the names from archives; a recursive listing
 * calls the public operation again for each directory it enters. glob works on the disk alone: it
 * replaces wildcard components by matching names from left to right, stats or scans the last one,
 * and sorts the result. Both append to the caller's vector and leave their outcome in the path's
 * error.
 */
#include "libs/qof/src/qof_listing.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "libs/qof/src/posix/qof_directory_scan.h"
#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/qof/src/qof_archive_fallback.h"
#include "libs/qof/src/qof_attributes.h"

namespace {

bool sameByte(char a, char b, bool caseSensitive) {
  if (caseSensitive) {
    return a == b;
  }
  // tolower is defined only for EOF and unsigned char values, hence the casts.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

enum class Kind { kDirectories, kFiles };

// The code of a listing that could not start.
i32 listingCode(int error) {
  switch (error) {
    case ENOENT: return QOF_ERROR_NOT_FOUND;
    case EINVAL: return QOF_ERROR_BAD_PATH;
    default: return QOF_ERROR_SYSTEM;
  }
}

bool skipped(const QofPath& path, const QofDirectoryScan& scan, u32 i, Kind kind) {
  if (!path.skipHidden()) {
    return false;
  }
  // A leading dot hides a file here, but a directory only when the scan itself reports it as
  // hidden.
  return scan.isHidden(i) || (kind == Kind::kFiles && scan.name(i)[0] == '.');
}

// Adds the entries of one listing to out; with recursive, descends through the
// operation itself, so that every level gets the same treatment.
void addEntries(QofPath& path, QoVector<QoSymbol>& out, const QofPath& relative,
                bool recursive, Kind kind, const QofDirectoryScan& scan) {
  for (u32 i = 0; i < scan.count(); ++i) {
    bool directory = scan.isDirectory(i);
    // A file listing lets directories through at this point, because a recursive one still has to
    // descend into them. A skipped directory is not entered either.
    if (skipped(path, scan, i, kind) || (kind == Kind::kDirectories && !directory)) {
      continue;
    }
    if (!recursive) {
      if (directory == (kind == Kind::kDirectories)) {
        out.push_back(QoSymbol(scan.name(i), static_cast<int>(scan.nameLength(i))));
      }
      continue;
    }
    // below grows by one name per level and is always relative to the path first listed, so c.txt
    // in b in a comes out as "a/b/c.txt".
    QofPath below(relative);
    below.addComponent(scan.name(i));
    if (directory == (kind == Kind::kDirectories)) {
      out.push_back(below.symbol());
    }
    // A link to a directory is listed but not entered; a link to a parent would otherwise send the
    // recursion round in a circle.
    if (!directory || scan.isLink(i)) {
      continue;
    }
    if (kind == Kind::kFiles) {
      path.listFiles(out, below, true);
    } else {
      path.listDirectories(out, below, true);
    }
  }
}

bool listNames(QofPath& path, QoVector<QoSymbol>& out, const QofPath& relative, bool recursive,
               Kind kind) {
  QoVector<QoSymbol> combined;
  if (!path.combine(relative, combined)) {
    return path.setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  // Must be worked out before the "*" is added, which would make the wildcard test true for every
  // path. The "*" serves only the scan pattern and is taken off again, as the archives need the
  // plain components.
  bool archives = path.archiveAware() && !combined.empty() && !qofHoldsWildcard(combined);
  combined.push_back(qofWildcardSymbol);
  QoSymbol pattern;
  qofJoinComponents(pattern, combined);
  combined.resize(combined.count() - 1);

  QofDirectoryScan scan;
  bool started = scan.start(pattern.text());
  // Saved at once, because the archive lookup may change errno before it is needed below.
  int listError = errno;
  if (started) {
    addEntries(path, out, relative, recursive, kind, scan);
  }
  // Archives add to a directory that exists and stand in for one that is missing. Any other scan
  // error is reported without asking them.
  if (archives && (started || listError == ENOENT)) {
    u32 flags = (kind == Kind::kFiles ? QOF_LIST_FILES : QOF_LIST_DIRECTORIES) |
                (recursive ? QOF_LIST_RECURSIVE : 0);
    if (qofListViaArchives(combined, out, flags)) {
      return path.setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
    }
  }
  // Recorded after the descent, so that an error left by a nested listing does not stand as the
  // result of the whole.
  if (started) {
    return path.setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
  }
  errno = listError;
  return path.setError(QOF_HERE, listingCode(listError), pattern);
}

bool wanted(bool isDirectory, bool directories, bool files) {
  return isDirectory ? directories : files;
}

struct GlobRequest {
  QoVector<QofDirEntry>& out;
  bool directories;
  bool files;
  bool fullNames;
};

QoSymbol entryName(const GlobRequest& request, const QoVector<QoSymbol>& components,
                   QoSymbol last) {
  if (!request.fullNames) {
    return last;
  }
  QoSymbol text;
  qofJoinComponents(text, components);
  return text;
}

// Expands the wildcard components from index on; components holds the names taken so
// far in place of the patterns before index.
void globLevel(const GlobRequest& request, QoVector<QoSymbol>& components, u32 index) {
  u32 last = components.count() - 1;
  while (index != last && !qofHasWildcard(components[index])) {
    ++index;
  }
  if (index == last && !qofHasWildcard(components[index])) {
    QoSymbol text;
    qofJoinComponents(text, components);
    u64 time = 0;
    u32 word = 0;
    if (qofStat(text, time, word) &&
        wanted((word & QOF_MODE_DIRECTORY) != 0, request.directories, request.files)) {
      request.out.push_back({time, entryName(request, components, components[last]), word});
    }
    return;
  }
  // The system filters with the pattern first; the wildcard rule decides.
  QoSymbol pattern = components[index];
  QoSymbol search = qofWildcardSymbol;
  // Joins only the components up to and including index, since the later ones belong to levels not
  // reached yet. At index 0 the search is a bare "*", so the match below does all the filtering.
  if (index > 0) {
    qofJoinComponents(search, components, index + 1);
  }
  QofDirectoryScan scan;
  // A name that cannot be scanned, such as a file matched by a middle component, simply yields no
  // entries.
  if (!scan.start(search.text())) {
    return;
  }
  for (u32 i = 0; i < scan.count(); ++i) {
    QoSymbol name(scan.name(i), static_cast<int>(scan.nameLength(i)));
    if (!qofWildcardMatch(pattern, name, false)) {
      continue;
    }
    components[index] = name;
    if (index < last) {
      // Names with a leading dot are not descended into, which also keeps "." and ".." out of the
      // recursion. The last component has no such test.
      if (name.text()[0] != '.') {
        globLevel(request, components, index);
      }
      continue;
    }
    u64 time = 0;
    u32 attributes = 0;
    if (wanted(scan.isDirectory(i), request.directories, request.files) &&
        scan.details(i, time, attributes)) {
      request.out.push_back({time, entryName(request, components, name), attributes});
    }
  }
  // The vector is shared by all levels, so the pattern must be put back: the level above comes
  // here again with its next name.
  components[index] = pattern;
}

bool isRootOnly(const QoVector<QoSymbol>& components) {
  u32 count = components.count();
  if (count == 1) {
    return components[0] == qofRootSymbol;
  }
  return count == 2 && qofIsDriveComponent(components[0]) && components[1] == qofRootSymbol;
}

// Skips the root marker, with or without a drive before it, so that it is not taken for a name to
// expand. glob has already dealt with empty and root-only paths; for those the index would lie
// past the end.
u32 firstGlobIndex(const QoVector<QoSymbol>& components) {
  if (components[0] == qofRootSymbol) {
    return 1;
  }
  return components.count() > 1 && components[1] == qofRootSymbol ? 2 : 0;
}

}  // namespace

bool qofHasWildcard(QoSymbol symbol) {
  return symbol == qofWildcardSymbol || std::strchr(symbol.text(), '*') != nullptr;
}

bool qofWildcardMatch(QoSymbol pattern, QoSymbol name, bool caseSensitive) {
  if (pattern == qofWildcardSymbol) {
    return true;
  }
  const char* p = pattern.text();
  const char* n = name.text();
  while (*p != 0) {
    if (*p == '*') {
      if (p[1] == 0) {
        return true;
      }
      // A "*" skips to the first byte equal to the one after it and is not tried again further on.
      // For "*.dl" and "a.dl" it skips "a" and stops at the dot, then the rest is compared byte by
      // byte. If no such byte is left, the next round fails at the end of the name.
      while (*n != 0 && !sameByte(*n, p[1], caseSensitive)) {
        ++n;
      }
      ++p;
      continue;
    }
    if (*n == 0 || !sameByte(*p, *n, caseSensitive)) {
      return false;
    }
    ++p;
    ++n;
  }
  // The pattern is used up, so the name must be too: "ab" does not match "abc".
  return *n == 0;
}

bool QofPath::listDirectories(QoVector<QoSymbol>& out, const QofPath& relative, bool recursive) {
  return listNames(*this, out, relative, recursive, Kind::kDirectories);
}

bool QofPath::listFiles(QoVector<QoSymbol>& out, const QofPath& relative, bool recursive) {
  return listNames(*this, out, relative, recursive, Kind::kFiles);
}

// Gives 0 both for a directory without subdirectories and for a failed listing; the path's error
// code tells them apart.
u32 QofPath::countDirectories(const QofPath& relative) {
  QoVector<QoSymbol> names;
  return listDirectories(names, relative, false) ? names.count() : 0;
}

bool QofPath::glob(QoVector<QofDirEntry>& out, const QofPath& relative, bool directories,
                   bool files, bool fullNames) {
  QoVector<QoSymbol> combined;
  if (!combine(relative, combined)) {
    return setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  u64 time = 0;
  u32 word = 0;
  if (combined.empty()) {
    QoSymbol dot(".");
    if (qofStat(dot, time, word)) {
      out.push_back({time, dot, word});
    }
  } else if (isRootOnly(combined)) {
    QoSymbol text;
    qofJoinComponents(text, combined);
    if (directories && qofStat(text, time, word)) {
      out.push_back({time, fullNames ? text : qofRootSymbol, word});
    }
  } else {
    GlobRequest request{out, directories, files, fullNames};
    globLevel(request, combined, firstGlobIndex(combined));
  }
  // Stable, so that entries of one name keep the order they were found in.
  std::stable_sort(out.begin(), out.end(), [](const QofDirEntry& a, const QofDirEntry& b) {
    return qofDirEntryCompare(a, b) < 0;
  });
  return setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
}
