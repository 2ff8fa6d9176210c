/*
 * Reads a whole directory in one go, keeps the names that match a pattern and sorts them. start
 * and startAll set mDirectory and hand the name pattern to open, which fills mNames with the texts
 * and mEntries with offsets, flags and sort keys, then sorts only the entries. The directory stays
 * open afterwards, because details stats entries relative to its descriptor. Starting again
 * discards the earlier listing, and with it the pointers that name returned.
 */
#include "libs/qof/src/posix/qof_directory_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libs/qof/src/posix/qof_os_fault.h"
#include "libs/qof/src/posix/qof_pathos.h"

namespace {

u8 lowerAscii(u8 c) {
  return c >= 'A' && c <= 'Z' ? static_cast<u8>(c + ('a' - 'A')) : c;
}

// "Ab" gives 0x6162000000000000, the same key as "ab". Zero padding puts a short name before its
// longer extensions, as qofCompareNames does, so the two orders never disagree.
u64 sortKey(const char* name, u32 length) {
  u64 key = 0;
  for (u32 i = 0; i < 8; ++i) {
    key = (key << 8) | (i < length ? lowerAscii(static_cast<u8>(name[i])) : 0);
  }
  return key;
}

// The find listing's own pattern rule: '*' any run, '?' any one byte, case ignored.
bool findPatternMatches(const char* pattern, const char* name) {
  // On a mismatch the latest '*' swallows one more byte and matching resumes after it. For "*.frk"
  // against "a.b.frk", the dot at index 1 matches but 'f' fails on 'b'; the retry at index 3
  // succeeds. Earlier stars never need another try.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name != 0) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern != 0 && (*pattern == '?' || lowerAscii(static_cast<u8>(*pattern)) ==
                                                        lowerAscii(static_cast<u8>(*name)))) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') {
    ++pattern;
  }
  return *pattern == 0;
}

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

}  // namespace

int qofCompareNames(const char* a, u32 aLength, const char* b, u32 bLength) {
  u32 common = std::min(aLength, bLength);
  for (u32 i = 0; i < common; ++i) {
    u8 x = lowerAscii(static_cast<u8>(a[i]));
    u8 y = lowerAscii(static_cast<u8>(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (aLength != bLength) {
    return aLength < bLength ? -1 : 1;
  }
  // Only names equal apart from letter case get here, both of the same length, so 0 means
  // identical bytes.
  return std::memcmp(a, b, aLength);
}

QofDirectoryScan::~QofDirectoryScan() {
  close();
}

void QofDirectoryScan::close() {
  if (mDir != nullptr) {
    closedir(static_cast<DIR*>(mDir));
    mDir = nullptr;
    // The descriptor belongs to the DIR stream and closedir has already closed it; it is only
    // forgotten here.
    mFd = -1;
  }
}

bool QofDirectoryScan::start(const char* pattern) {
  mDirectory.clear();
  const char* slash = std::strrchr(pattern, '/');
  if (slash == nullptr) {
    mDirectory.write(".", 1);
    return open(pattern);
  }
  u32 length = static_cast<u32>(slash - pattern);
  // "/x" lists the root, not the current directory.
  mDirectory.write(pattern, length == 0 ? 1 : length);
  return open(slash + 1);
}

bool QofDirectoryScan::startAll(const char* directory) {
  mDirectory.clear();
  mDirectory.write(directory, static_cast<u32>(std::strlen(directory)));
  return open("*");
}

bool QofDirectoryScan::open(const char* namePattern) {
  close();
  mNames.clear();
  mEntries.clear();
  if (qofOsFaultFires(QOF_OS_LIST, mDirectory.buffer())) {
    return false;
  }
  DIR* dir = opendir(mDirectory.buffer());
  if (dir == nullptr) {
    if (errno == ENOTDIR) {
      errno = ENOENT;
    }
    return false;
  }
  mDir = dir;
  mFd = dirfd(dir);
  bool everything = std::strcmp(namePattern, "*") == 0;
  bool anyMatch = false;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (!everything && !findPatternMatches(namePattern, name)) {
      continue;
    }
    // Set before "." and ".." are left out, so an empty directory still counts as matched by "*".
    anyMatch = true;
    if (!isDotOrDotDot(name)) {
      addEntry(name, static_cast<u32>(std::strlen(name)), entry->d_type);
    }
  }
  if (!anyMatch) {
    close();
    errno = ENOENT;
    return false;
  }
  sortEntries();
  return true;
}

u8 QofDirectoryScan::typeFlags(const char* name, u8 type) const {
  struct stat info;
  // Some file systems do not report a type in readdir, so it is looked up without following links.
  // An entry that has vanished gets no flags but stays listed.
  if (type == DT_UNKNOWN) {
    if (fstatat(mFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return 0;
    }
    type = S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
  }
  if (type == DT_DIR) {
    return kDirectory;
  }
  if (type != DT_LNK) {
    return 0;
  }
  // This second stat follows the link. A dangling link fails it and is flagged as a link only.
  bool toDirectory = fstatat(mFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
  return static_cast<u8>(kLink | (toDirectory ? kDirectory : 0));
}

void QofDirectoryScan::addEntry(const char* name, u32 length, u8 type) {
  u8 flags = typeFlags(name, type);
  if (qofOsFaultsActive()) {
    QoCbuf path(mDirectory);
    // Avoids a doubled slash when the directory is the root, so that test endings compare against
    // "/x" and not "//x".
    if (path.buffer()[path.cursor() - 1] != '/') {
      path.write("/", 1);
    }
    path.write(name, length);
    if (qofHiddenForTest(path.buffer())) {
      flags |= kHidden;
    }
  }
  // The offset is read before the name is written. Offsets, unlike pointers, stay right if the
  // buffer moves while growing; the extra byte written next is the terminator that name relies on.
  Entry entry{sortKey(name, length), mNames.cursor(), length, flags};
  mNames.write(name, length + 1);
  mEntries.push_back(entry);
}

void QofDirectoryScan::sortEntries() {
  const char* names = mNames.buffer();
  std::sort(mEntries.begin(), mEntries.end(), [names](const Entry& a, const Entry& b) {
    if (a.mKey != b.mKey) {
      return a.mKey < b.mKey;
    }
    return qofCompareNames(names + a.mOffset, a.mLength, names + b.mOffset, b.mLength) < 0;
  });
}

bool QofDirectoryScan::details(u32 i, u64& time, u32& attributes) const {
  struct stat info;
  // Resolved against the open directory, so a change of the working directory since the scan does
  // not matter.
  if (mFd < 0 || fstatat(mFd, name(i), &info, 0) != 0) {
    return false;
  }
  time = static_cast<u64>(info.st_mtim.tv_sec);
  attributes = qofFileAttributes(info.st_mode, isHidden(i));
  return true;
}
