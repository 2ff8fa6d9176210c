// QofDirectoryScan: the entries of one directory that match a find pattern, read at
// once and handed out in a fixed order. It stands in for the find-first/find-next
// listing that the path operations are written against.
//
//   QofDirectoryScan scan;
//   if (!scan.start("packs/*.frk")) return errno;       // ENOENT: nothing there
//   for (u32 i = 0; i < scan.count(); ++i) use(scan.name(i), scan.isDirectory(i));
//
// The order is fixed, where the system's own order is arbitrary: names sorted ASCII
// case-insensitively, equal ones by their bytes ("B" before "b" before "c"). The pack
// merge depends on it.
#pragma once

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QofDirectoryScan {
 public:
  QofDirectoryScan() = default;
  ~QofDirectoryScan();
  QofDirectoryScan(const QofDirectoryScan&) = delete;
  QofDirectoryScan& operator=(const QofDirectoryScan&) = delete;

  // Reads the directory that pattern names: "dir/<name pattern>", or a bare name
  // pattern for the current directory. The name pattern matches as the find listing
  // does: '*' any run of bytes, '?' any one byte, letter case ignored. "." and ".."
  // are never entries. False, errno set, when the listing cannot start: ENOENT when
  // the directory is missing or not a directory, and when no name matches ("." and
  // ".." count here, so an empty directory listed with "*" starts); other errno values
  // as the system gives them. A scan may be started again.
  bool start(const char* pattern);
  // Reads every entry of directory (a text without a pattern), as start with "*".
  bool startAll(const char* directory);

  u32 count() const { return mEntries.count(); }
  const char* name(u32 i) const { return mNames.buffer() + mEntries[i].mOffset; }
  u32 nameLength(u32 i) const { return mEntries[i].mLength; }
  // A directory, also through a symbolic link.
  bool isDirectory(u32 i) const { return (mEntries[i].mFlags & kDirectory) != 0; }
  // A symbolic link; tree walks must not descend into one.
  bool isLink(u32 i) const { return (mEntries[i].mFlags & kLink) != 0; }
  bool isHidden(u32 i) const { return (mEntries[i].mFlags & kHidden) != 0; }
  // The find attribute (qof_attributes.h) and the modification time of entry i, from a
  // stat that follows a link. False, errno set, when the entry went away meanwhile.
  bool details(u32 i, u64& time, u32& attributes) const;
  // The directory's text as it was found in the pattern ("." for a bare pattern).
  const char* directory() const { return mDirectory.buffer(); }

 private:
  static constexpr u8 kDirectory = 1;
  static constexpr u8 kLink = 2;
  static constexpr u8 kHidden = 4;

  struct Entry {
    u64 mKey;  // the first eight bytes in lower case, big-endian: most compares end here
    u32 mOffset;
    u32 mLength;
    u8 mFlags;
  };

  void close();
  bool open(const char* namePattern);
  void addEntry(const char* name, u32 length, u8 type);
  u8 typeFlags(const char* name, u8 type) const;
  void sortEntries();

  void* mDir = nullptr;  // the open DIR, kept for the stats of details
  int mFd = -1;
  QoCbuf mDirectory;
  QoCbuf mNames;
  QoVector<Entry> mEntries;
};

// The ASCII case-insensitive order of two names, ties broken by their bytes: negative,
// 0 or positive.
int qofCompareNames(const char* a, u32 aLength, const char* b, u32 bLength);
