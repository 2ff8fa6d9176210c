#include "libs/qof/src/qof_served_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "libs/platform/qop_error.h"
#include "libs/platform/qop_full_io.h"
#include "libs/platform/qop_open_beneath.h"
#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_archive_cache.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_mutex.h"

namespace {

// One buffer's bytes are counted in 32 bits; two NULs follow them.
constexpr u64 kMaxReadBytes = 0xFFFFFFF0u;

// The owner of one open descriptor.
struct Descriptor {
  explicit Descriptor(int descriptor) : fd(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      close(fd);
    }
  }
  const int fd;
};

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
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The components of name ("a/b/c"), as texts inside it.
struct NamePart {
  const char* text;
  u32 length;
};

void splitName(const char* name, QoVector<NamePart>& out) {
  while (*name != '\0') {
    const char* end = std::strchr(name, '/');
    u32 length = end == nullptr ? static_cast<u32>(std::strlen(name)) : static_cast<u32>(end - name);
    out.push_back(NamePart{name, length});
    name += length;
    if (*name == '/') {
      ++name;
    }
  }
}

// Appends the symbols of parts from first on when every one is interned already.
bool appendKnown(const QoVector<NamePart>& parts, u32 first, QoVector<QoSymbol>& out) {
  for (u32 i = first; i < parts.count(); ++i) {
    QoSymbol component = qoSymbolFind(parts[i].text, parts[i].length);
    if (component.id() == 0) {
      return false;
    }
    out.push_back(component);
  }
  return true;
}

// The byte length of the first count parts of name, without the separator after them.
u32 prefixLength(const QoVector<NamePart>& parts, const char* name, u32 count) {
  const NamePart& last = parts[count - 1];
  return static_cast<u32>(last.text + last.length - name);
}

// True when root's own text with ".frk" is an archive: the root is then the pack's top.
// Archive-aware paths find only what lies inside a pack, not the pack itself.
bool isPack(const QofPath& root) {
  QoLockScope scope(qofArchiveCache.lock());
  return !root.isEmpty() && qofArchiveCache.find(root.symbol()) != nullptr;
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
    mRootFd = open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return;
  }
  mArchived = mRoot.archiveAware() && (mRoot.exists() || isPack(mRoot));
}

QofServedRoot::~QofServedRoot() {
  if (mRootFd >= 0) {
    close(mRootFd);
  }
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

// The longest directory first, as the archive-aware paths look. A directory below the
// root is interned only once its pack is known to exist on disk, so only the packs that
// are there can add symbols; the names inside a pack must be symbols already. The root's
// own directories count only for a root that is no directory on disk.
QofServedKind QofServedRoot::findInArchive(const char* name, Member& member) const {
  QoVector<NamePart> parts;
  splitName(name, parts);
  if (parts.empty()) {
    return QOF_SERVED_MISSING;
  }
  const QoVector<QoSymbol>& rootComponents = mRoot.components();
  u32 rootCount = rootComponents.count();
  for (u32 prefixCount = rootCount + parts.count() - 1; prefixCount >= 1; --prefixCount) {
    QoSymbol directory;
    QoVector<QoSymbol> inside;
    if (prefixCount > rootCount) {
      u32 length = prefixLength(parts, name, prefixCount - rootCount);
      if (!isArchiveBelowRoot(name, length)) {
        continue;
      }
      QoCbuf text;
      text << mRoot.symbol() << "/";
      text.write(name, length);
      directory = QoSymbol(text.buffer());
    } else if (!mRealRoot.empty()) {
      // A root on disk is not extended by a pack beside it or above it: that pack's
      // files do not lie below the root.
      break;
    } else {
      qofJoinComponents(directory, rootComponents, prefixCount);
      for (u32 i = prefixCount; i < rootCount; ++i) {
        inside.push_back(rootComponents[i]);
      }
    }
    if (!appendKnown(parts, prefixCount > rootCount ? prefixCount - rootCount : 0, inside)) {
      continue;
    }
    QofArchive* archive = qofArchiveCache.find(directory);
    if (archive == nullptr) {
      continue;
    }
    u32 node = archive->findNode(inside.data(), inside.count());
    if (node != QO_NONE) {
      member.archive = archive;
      member.node = node;
      const QofArchiveEntries& entries = archive->entries();
      return node < entries.count() && entries[node].isFile() ? QOF_SERVED_REGULAR : QOF_SERVED_REFUSED;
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

// The checked real path opened again below the root with no link on the way, so that
// nothing swapped in since the check is followed; kernels without that open take the
// checked path without following a last link.
int QofServedRoot::openChecked(const std::string& realPath) const {
  int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (mRootFd >= 0) {
    const char* relative = realPath.c_str() + mRealRoot.size() + (mRealRoot == "/" ? 0 : 1);
    int fd = qopOpenBeneath(mRootFd, relative, flags);
    if (fd >= 0 || errno != ENOSYS) {
      return fd;
    }
  }
  return open(realPath.c_str(), flags);
}

QofServedKind QofServedRoot::readFromDisk(const DiskFile& disk, u64 bound, QoCbuf& out, QoCbuf& why) const {
  if (disk.stat.size > bound) {
    return QOF_SERVED_TOO_LARGE;
  }
  Descriptor file{openChecked(disk.realPath)};
  if (file.fd < 0) {
    if (errno == ENOENT) {
      return QOF_SERVED_MISSING;
    }
    if (errno == ELOOP || errno == EXDEV) {
      return QOF_SERVED_REFUSED;
    }
    why << disk.realPath.c_str() << ": " << qopErrorText(errno);
    return QOF_SERVED_FAILED;
  }
  struct stat info;
  if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return QOF_SERVED_REFUSED;
  }
  u64 size = static_cast<u64>(info.st_size);
  if (size > bound) {
    return QOF_SERVED_TOO_LARGE;
  }
  // The bound keeps a file within what one buffer holds.
  u32 length = static_cast<u32>(size);
  out.setLength(0);
  out.reserve(length);
  size_t got = 0;
  if (!qopReadAll(file.fd, out.buffer(), length, got) || got != length) {
    why << disk.realPath.c_str() << ": the file could not be read whole";
    out.setLength(0);
    out.buffer()[0] = '\0';
    return QOF_SERVED_FAILED;
  }
  out.setLength(length);
  out.buffer()[length] = '\0';
  out.buffer()[length + 1] = '\0';
  return QOF_SERVED_REGULAR;
}

QofServedKind QofServedRoot::read(const char* name, u64 bound, QoCbuf& out, QoCbuf& why) const {
  if (bound > kMaxReadBytes) {
    bound = kMaxReadBytes;
  }
  DiskFile disk;
  QofServedKind kind = findOnDisk(name, disk);
  if (kind == QOF_SERVED_REGULAR) {
    return readFromDisk(disk, bound, out, why);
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
