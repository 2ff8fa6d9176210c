#include "libs/qof/src/qof_served_root.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "libs/platform/qop_full_io.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/qof/src/qof_regular_file.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"

namespace {

// One buffer's bytes are counted in 32 bits; two NULs follow them.
constexpr u64 kMaxReadBytes = 0xFFFFFFF0u;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Drops the last component of the name being built ("a/b" to "a"); false when there is none.
bool dropLastComponent(QoCbuf& out) {
  if (out.cursor() == 0) {
    return false;
  }
  const char* text = out.buffer();
  u32 end = out.cursor();
  while (end > 0 && text[end - 1] != '/') {
    --end;
  }
  u32 keep = end > 0 ? end - 1 : 0;
  out.setLength(keep);
  std::memset(out.buffer() + keep, 0, 1);
  return true;
}

// The resolved path of text, or false when it cannot be resolved (missing among others).
bool realPathOf(const std::string& text, std::string& out) {
  char resolved[PATH_MAX];
  if (realpath(text.c_str(), resolved) == nullptr) {
    return false;
  }
  out = resolved;
  return true;
}

bool liesBelow(const std::string& path, const std::string& root) {
  if (root == "/") {
    return path.size() > 1 && path[0] == '/';
  }
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
         path[root.size()] == '/';
}

// The symbols of the components of name ("a/b"), when every one is interned already.
bool knownComponents(const char* name, QoVector<QoSymbol>& out) {
  while (*name != '\0') {
    const char* end = std::strchr(name, '/');
    u32 length = end == nullptr ? static_cast<u32>(std::strlen(name)) : static_cast<u32>(end - name);
    QoSymbol component = qoSymbolFind(name, length);
    if (component.id() == 0) {
      return false;
    }
    out.push_back(component);
    name += length;
    if (*name == '/') {
      ++name;
    }
  }
  return true;
}

// The byte length of the first count components of name.
u32 prefixLength(const char* name, u32 count) {
  u32 length = 0;
  for (u32 seen = 0; name[length] != '\0'; ++length) {
    if (name[length] == '/' && ++seen == count) {
      break;
    }
  }
  return length;
}

}  // namespace

bool qofNormalizeConfined(const char* text, QoCbuf& out) {
  out.setLength(0);
  std::memset(out.buffer(), 0, 1);
  if (text == nullptr || *text == '\0') {
    return true;
  }
  if (isSeparator(text[0]) || (text[0] != '\0' && text[1] == ':')) {
    return false;
  }
  const char* at = text;
  while (*at != '\0') {
    const char* start = at;
    while (*at != '\0' && !isSeparator(*at)) {
      if (isControl(static_cast<unsigned char>(*at))) {
        return false;
      }
      ++at;
    }
    u32 length = static_cast<u32>(at - start);
    while (isSeparator(*at)) {
      ++at;
    }
    if (length == 0 || (length == 1 && start[0] == '.')) {
      continue;
    }
    // A first component "~" would stand for a home folder wherever the name is parsed.
    if (out.cursor() == 0 && start[0] == '~') {
      return false;
    }
    if (length == 1 && start[0] == '*') {
      return false;
    }
    if (length == 2 && start[0] == '.' && start[1] == '.') {
      if (!dropLastComponent(out)) {
        return false;
      }
      continue;
    }
    if (out.cursor() > 0) {
      out << '/';
    }
    out.write(start, length);
  }
  return true;
}

QofServedRoot::QofServedRoot(const QofPath& root) : mRoot(root) {
  std::string text = mRoot.text();
  std::string real;
  struct stat info;
  if (realPathOf(text.empty() ? std::string(".") : text, real) && stat(real.c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    mRealRoot = real;
    return;
  }
  mArchived = mRoot.archiveAware() && mRoot.exists();
}

QofServedKind QofServedRoot::findOnDisk(const char* name, DiskFile& file) const {
  if (mRealRoot.empty()) {
    return QOF_SERVED_MISSING;
  }
  std::string joined = mRealRoot + "/" + name;
  if (!realPathOf(joined, file.realPath)) {
    struct stat info;
    // A dangling link is refused: it is there, and it does not name a file below the root.
    return lstat(joined.c_str(), &info) == 0 ? QOF_SERVED_REFUSED : QOF_SERVED_MISSING;
  }
  struct stat info;
  if (!liesBelow(file.realPath, mRealRoot) || stat(file.realPath.c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return QOF_SERVED_REFUSED;
  }
  file.stat.modificationTime = static_cast<u64>(info.st_mtime);
  file.stat.size = static_cast<u64>(info.st_size);
  return QOF_SERVED_REGULAR;
}

// An archive d.frk below the root stands for the directory d only when it is a regular
// file whose real path lies below the root too.
bool QofServedRoot::isArchiveBelowRoot(const char* name, u32 length) const {
  if (mRealRoot.empty()) {
    return false;
  }
  std::string archive = mRealRoot + "/" + std::string(name, length) + ".frk";
  std::string real;
  struct stat info;
  return realPathOf(archive, real) && liesBelow(real, mRealRoot) && stat(real.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

// The longest directory first, as the archive-aware paths look. A prefix that reaches
// below the root is interned only once its archive is known to exist on disk, so only
// the packs that are there can add symbols.
QofServedKind QofServedRoot::findInArchive(const char* name, Member& member) const {
  QoVector<QoSymbol> components;
  for (u32 i = 0; i < mRoot.count(); ++i) {
    components.push_back(mRoot.components()[i]);
  }
  u32 rootCount = components.count();
  if (!knownComponents(name, components)) {
    return QOF_SERVED_MISSING;
  }
  for (u32 prefixCount = components.count() - 1; prefixCount >= 1; --prefixCount) {
    if (prefixCount > rootCount &&
        !isArchiveBelowRoot(name, prefixLength(name, prefixCount - rootCount))) {
      continue;
    }
    QoSymbol directory;
    qofJoinComponents(directory, components, prefixCount);
    QofArchive* archive = qofArchiveCache.find(directory);
    if (archive == nullptr) {
      continue;
    }
    u32 node = archive->findNode(&components[prefixCount], components.count() - prefixCount);
    if (node != QO_NONE) {
      member.archive = archive;
      member.node = node;
      const QofArchiveEntries& entries = archive->entries();
      return node < entries.count() && entries[node].isFile() ? QOF_SERVED_REGULAR
                                                             : QOF_SERVED_REFUSED;
    }
  }
  return QOF_SERVED_MISSING;
}

QofServedKind QofServedRoot::find(const char* name, QofServedFile& file) const {
  DiskFile disk;
  QofServedKind kind = findOnDisk(name, disk);
  if (kind != QOF_SERVED_MISSING || !mRoot.archiveAware()) {
    file = disk.stat;
    return kind;
  }
  QoLockScope scope(qofArchiveCache.lock());
  Member member;
  kind = findInArchive(name, member);
  if (kind == QOF_SERVED_REGULAR) {
    const QofArchiveEntry& entry = member.archive->entries()[member.node];
    file.modificationTime = entry.mTimeStamp;
    file.size = entry.mUncompressedSize;
  }
  return kind;
}

QofServedKind QofServedRoot::read(const char* name, u64 bound, QoCbuf& out, QoCbuf& why) const {
  if (bound > kMaxReadBytes) {
    bound = kMaxReadBytes;
  }
  DiskFile disk;
  QofServedKind kind = findOnDisk(name, disk);
  if (kind == QOF_SERVED_REGULAR) {
    if (disk.stat.size > bound) {
      return QOF_SERVED_TOO_LARGE;
    }
    QofRegularFile file;
    QofPath report;
    if (!file.openForReading(disk.realPath.c_str(), bound, report)) {
      why << report.errorSubject() << ": " << report.errorText();
      return report.errorCode() == 0 ? QOF_SERVED_TOO_LARGE : QOF_SERVED_FAILED;
    }
    // The caller's bound keeps a file within what one buffer holds.
    u32 size = static_cast<u32>(file.size());
    out.setLength(0);
    out.reserve(size);
    size_t got = 0;
    if (!qopReadAll(file.descriptor(), out.buffer(), size, got) || got != size) {
      why << disk.realPath.c_str() << ": the file could not be read whole";
      out.setLength(0);
      return QOF_SERVED_FAILED;
    }
    out.setLength(size);
    out.buffer()[size] = '\0';
    out.buffer()[size + 1] = '\0';
    return QOF_SERVED_REGULAR;
  }
  if (kind != QOF_SERVED_MISSING || !mRoot.archiveAware()) {
    return kind;
  }
  QoLockScope scope(qofArchiveCache.lock());
  Member member;
  kind = findInArchive(name, member);
  if (kind != QOF_SERVED_REGULAR) {
    return kind;
  }
  if (member.archive->entries()[member.node].mUncompressedSize > bound) {
    return QOF_SERVED_TOO_LARGE;
  }
  if (!member.archive->readNode(member.node, out)) {
    why << member.archive->path() << ": " << name << ": the archive member could not be read";
    return QOF_SERVED_FAILED;
  }
  return QOF_SERVED_REGULAR;
}
