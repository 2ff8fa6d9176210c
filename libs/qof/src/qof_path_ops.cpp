// The file-system operations of QofPath, written against the operating-system half
// (posix/qof_pathos.h) and the archive fall-back (qof_archive_fallback.h). The three
// listings are in qof_listing.cpp.
#include <cerrno>
#include <cstring>

#include "libs/qof/src/posix/qof_directory_scan.h"
#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/qof/src/qof_archive_fallback.h"
#include "libs/qof/src/qof_attributes.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sleep.h"
#include "libs/runtime/qou_file_name.h"

namespace {

// A busy file is copied again every 10 ms, at most 100 more times: about a second.
constexpr u32 kCopyRetries = 100;
constexpr u32 kCopyRetryUsec = 10000;
// A file refused for reading is opened again every millisecond, at most 100 more times.
constexpr u32 kOpenRetries = 100;
constexpr u32 kOpenRetryUsec = 1000;

// What an operation works on: this path combined with its relative part, and the text
// that the system receives.
struct Target {
  QoVector<QoSymbol> components;
  QoSymbol text;

  u32 count() const { return components.count(); }
};

// Combines; a failure records code 1 naming the relative part.
bool combineOrRecord(QofPath& path, const QofPath& relative, Target& target) {
  if (relative.isEmpty()) {
    target.components = path.components();
    target.text = path.symbol();
    return true;
  }
  if (!path.combine(relative, target.components)) {
    return path.setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  qofJoinComponents(target.text, target.components);
  return true;
}

// Combines and refuses the "*" component (code 14, naming the combined text).
bool resolve(QofPath& path, const QofPath& relative, Target& target) {
  if (!combineOrRecord(path, relative, target)) {
    return false;
  }
  if (qofHoldsWildcard(target.components)) {
    return path.setError(QOF_HERE, QOF_ERROR_WILDCARD, target.text);
  }
  return true;
}

bool usesArchives(const QofPath& path, const Target& target) {
  return path.archiveAware() && !target.components.empty() &&
         !qofHoldsWildcard(target.components);
}

bool recordNone(QofPath& path) {
  return path.setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
}

bool statWord(QoSymbol text, u32& word) {
  u64 time = 0;
  return qofStat(text, time, word);
}

bool startsWith(const QoVector<QoSymbol>& components, const QoVector<QoSymbol>& prefix) {
  if (prefix.count() > components.count()) {
    return false;
  }
  for (u32 i = 0; i < prefix.count(); ++i) {
    if (components[i] != prefix[i]) {
      return false;
    }
  }
  return true;
}

// Appends "/name" to a directory text (no second '/' after a root "/").
void appendName(QoCbuf& text, const char* name, u32 length) {
  if (text.cursor() > 0 && text.buffer()[text.cursor() - 1] != '/') {
    text.write("/", 1);
  }
  text.write(name, length);
}

QoSymbol joinName(QoSymbol directory, QoSymbol name) {
  QoCbuf text(directory.text());
  appendName(text, name.text(), name.length());
  return QoSymbol(text.buffer(), static_cast<int>(text.cursor()));
}

QoSymbol symbolOf(const QoCbuf& text) {
  return QoSymbol(text.buffer(), static_cast<int>(text.cursor()));
}

// A text extended by "/name" for the life of the object, then cut back (the bytes
// cut off are cleared, so the text stays terminated).
class Extension {
 public:
  Extension(QoCbuf& text, const char* name, u32 length) : mText(text), mLength(text.cursor()) {
    appendName(text, name, length);
  }
  ~Extension() {
    std::memset(mText.buffer() + mLength, 0, mText.cursor() - mLength);
    mText.setLength(mLength);
  }
  Extension(const Extension&) = delete;
  Extension& operator=(const Extension&) = delete;

 private:
  QoCbuf& mText;
  u32 mLength;
};

// Makes every missing directory of the first count components: the longest prefix
// that exists is found first, then each longer one is made in turn.
bool makeDirectories(QofPath& path, const QoVector<QoSymbol>& components, u32 count) {
  u32 existing = count;
  QoSymbol prefix;
  for (; existing > 0; --existing) {
    qofJoinComponents(prefix, components, existing);
    if (qofExistsOnDisk(prefix)) {
      break;
    }
  }
  for (u32 level = existing + 1; level <= count; ++level) {
    qofJoinComponents(prefix, components, level);
    // A directory that another process made meanwhile is just as good.
    if (qofMakeDirectory(prefix.text()) || errno == EEXIST) {
      continue;
    }
    return path.setError(QOF_HERE, errno == ENOENT ? QOF_ERROR_NOT_FOUND : QOF_ERROR_RUNTIME,
                         prefix);
  }
  return recordNone(path);
}

bool makeAllDirectories(QofPath& path, const Target& target) {
  return makeDirectories(path, target.components, target.count());
}

bool makeParentDirectories(QofPath& path, const Target& target) {
  return makeDirectories(path, target.components, target.count() > 0 ? target.count() - 1 : 0);
}

// remove: the code for the errno of a failed stat or removal.
bool removeFailed(QofPath& path, QoSymbol text) {
  i32 code = QOF_ERROR_RUNTIME;
  switch (errno) {
    case ENOTEMPTY: code = QOF_ERROR_NOT_EMPTY; break;
    case ENOENT: code = QOF_ERROR_REMOVE_MISSING; break;
    case EPERM: code = QOF_ERROR_ACCESS_DENIED; break;
    case EACCES: code = QOF_ERROR_BUSY; break;
    default: break;
  }
  return path.setError(QOF_HERE, code, text);
}

// A file (or link) inside a tree being removed; with force a failure is passed over.
bool removeTreeFile(QofPath& path, const QoCbuf& text, bool isLink, bool force) {
  if (force && !isLink) {
    qofSetFileAttributes(text.buffer(), QOF_ATTRIBUTE_NORMAL);
  }
  if (qofRemoveFile(text.buffer()) || force) {
    return true;
  }
  return path.setError(QOF_HERE, QOF_ERROR_RUNTIME, symbolOf(text));
}

// Removes a directory and everything below it. Links are removed, never followed:
// following one would remove what lies outside the tree.
bool removeTree(QofPath& path, QoCbuf& directory, bool force) {
  // Here, unlike where the program was made for, a directory's own permissions decide
  // whether its entries can go, so force opens it before it is emptied.
  if (force) {
    qofSetFileAttributes(directory.buffer(), QOF_ATTRIBUTE_NORMAL);
  }
  QofDirectoryScan scan;
  if (scan.startAll(directory.buffer())) {
    for (u32 i = 0; i < scan.count(); ++i) {
      Extension entry(directory, scan.name(i), scan.nameLength(i));
      bool removed = scan.isDirectory(i) && !scan.isLink(i)
                         ? removeTree(path, directory, force)
                         : removeTreeFile(path, directory, scan.isLink(i), force);
      if (!removed) {
        return false;
      }
    }
  }
  if (force) {
    qofSetFileAttributes(directory.buffer(), QOF_ATTRIBUTE_NORMAL);
  }
  if (!qofRemoveDirectory(directory.buffer())) {
    return path.setError(QOF_HERE, QOF_ERROR_RUNTIME, symbolOf(directory));
  }
  return recordNone(path);
}

// Copies one file, trying again while it is busy. A final failure records code 17
// naming the destination; success records nothing.
bool copyFileRetry(QofPath& path, const char* source, const char* destination) {
  for (u32 retry = 0;; ++retry) {
    if (qofCopyFile(source, destination)) {
      return true;
    }
    bool busy = errno == ETXTBSY || errno == EBUSY;
    if (!busy || retry == kCopyRetries) {
      break;
    }
    qoSleepUsec(kCopyRetryUsec);
  }
  return path.setError(QOF_HERE, QOF_ERROR_SYSTEM, QoSymbol(destination));
}

// The file copy of copy: the same text is done at once and leaves the record as it
// was; the same file under another text fails (code 17) rather than be emptied.
bool copyOneFile(QofPath& path, QoSymbol source, QoSymbol destination) {
  if (source == destination) {
    return true;
  }
  return copyFileRetry(path, source.text(), destination.text()) && recordNone(path);
}

bool copyTreeFile(QofPath& path, const QoCbuf& source, const QoCbuf& destination) {
  u32 word = 0;
  QoSymbol target = symbolOf(destination);
  if (statWord(target, word) && (word & QOF_MODE_DIRECTORY) != 0) {
    return path.setError(QOF_HERE, QOF_ERROR_DIRECTORY_BY_FILE, target);
  }
  return copyFileRetry(path, source.buffer(), destination.buffer());
}

bool skippedInTree(const QofPath& path, const QofDirectoryScan& scan, u32 i) {
  return path.skipHidden() && (scan.isHidden(i) || scan.name(i)[0] == '.');
}

// Copies the directory source into destination/baseName. A link to a directory is
// not followed (a link loop would copy without end) and not copied.
bool copyTree(QofPath& path, const char* baseName, u32 baseLength, QoCbuf& source,
              QoCbuf& destination) {
  Extension into(destination, baseName, baseLength);
  QoSymbol target = symbolOf(destination);
  u32 word = 0;
  if (!statWord(target, word)) {
    if (!qofMakeDirectory(destination.buffer())) {
      return path.setError(QOF_HERE, errno == ENOENT ? QOF_ERROR_NOT_FOUND : QOF_ERROR_RUNTIME,
                           target);
    }
  } else if ((word & QOF_MODE_DIRECTORY) == 0) {
    return path.setError(QOF_HERE, QOF_ERROR_FILE_BY_DIRECTORY, target);
  }
  // A link in the destination may lead back into the source: copying on would never end.
  if (qofLiesWithin(destination.buffer(), source.buffer())) {
    return path.setError(QOF_HERE, QOF_ERROR_SOURCE_IS_PARENT, symbolOf(source));
  }
  QofDirectoryScan scan;
  if (!scan.startAll(source.buffer())) {
    return recordNone(path);
  }
  for (u32 i = 0; i < scan.count(); ++i) {
    if (skippedInTree(path, scan, i) || (scan.isDirectory(i) && scan.isLink(i))) {
      continue;
    }
    Extension from(source, scan.name(i), scan.nameLength(i));
    bool copied = false;
    if (scan.isDirectory(i)) {
      copied = copyTree(path, scan.name(i), scan.nameLength(i), source, destination);
    } else {
      Extension to(destination, scan.name(i), scan.nameLength(i));
      copied = copyTreeFile(path, source, destination);
    }
    if (!copied) {
      return false;
    }
  }
  return recordNone(path);
}

bool copyTreeInto(QofPath& path, const Target& from, QoSymbol destination) {
  QoSymbol base = qouBaseName(from.text);
  QoCbuf source(from.text.text());
  QoCbuf into(destination.text());
  return copyTree(path, base.text(), base.length(), source, into);
}

// The deepest directory on disk that the target's text leads through: the target
// itself when it is one, else the nearest of its prefixes, else the current directory.
// Whatever is made for the target is made below it.
QoSymbol nearestDirectory(const Target& target) {
  QoSymbol prefix;
  for (u32 level = target.count(); level > 0; --level) {
    qofJoinComponents(prefix, target.components, level);
    u32 word = 0;
    if (statWord(prefix, word) && (word & QOF_MODE_DIRECTORY) != 0) {
      return prefix;
    }
  }
  return QoSymbol(".");
}

bool isLinkEntry(QoSymbol text) {
  u32 word = 0;
  bool isLink = false;
  return qofStatEntry(text.text(), word, isLink) && isLink;
}

// The part of copy and move before the destination is looked at: both sides combined
// without "*" (codes 1 and 14), the source there (9), a directory not into itself (10)
// under any text of either (compared on disk, so that "d/sub" with the working
// directory inside the source, or a link into the source, is seen). A move of a link
// (movesEntry) moves only the link, which may go anywhere.
bool prepareTransfer(QofPath& path, const QofPath& source, const QofPath& destination,
                     bool movesEntry, Target& from, Target& to, bool& fromIsDirectory) {
  if (!resolve(path, source, from) || !resolve(path, destination, to)) {
    return false;
  }
  u32 word = 0;
  if (!statWord(from.text, word)) {
    return path.setError(QOF_HERE, QOF_ERROR_SOURCE_MISSING, source.symbol());
  }
  fromIsDirectory = (word & QOF_MODE_DIRECTORY) != 0;
  if (fromIsDirectory && (startsWith(to.components, from.components) ||
                          (!(movesEntry && isLinkEntry(from.text)) &&
                           qofLiesWithin(nearestDirectory(to).text(), from.text.text())))) {
    return path.setError(QOF_HERE, QOF_ERROR_SOURCE_IS_PARENT, from.text);
  }
  return true;
}

// setAttributes and setOwner: change applied to the path, then with recursive to
// every directory below through recurse (the operation itself, on the relative part
// extended by the directory's name). change gives 0 or the code to record.
template <typename Change, typename Recurse>
bool changeTree(QofPath& path, const QofPath& relative, bool recursive, Change change,
                Recurse recurse) {
  Target target;
  if (!combineOrRecord(path, relative, target)) {
    return false;
  }
  if (target.components.empty()) {
    return path.setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  if (qofHoldsWildcard(target.components)) {
    return path.setError(QOF_HERE, QOF_ERROR_WILDCARD, target.text);
  }
  i32 code = change(target.text.text());
  if (code != QOF_ERROR_NONE) {
    return path.setError(QOF_HERE, code, target.text);
  }
  QofDirectoryScan scan;
  if (recursive && scan.startAll(target.text.text())) {
    for (u32 i = 0; i < scan.count(); ++i) {
      if (!scan.isDirectory(i) || scan.isLink(i)) {
        continue;
      }
      QofPath below(relative);
      below.addComponent(scan.name(i));
      if (!recurse(below)) {
        return false;
      }
    }
  }
  return recordNone(path);
}

// An empty file at text: a new one, or an existing one cut to length 0.
bool makeEmptyFile(const char* text) {
  int fd = qofOpenWrite(text, false);
  return fd >= 0 && qofClose(fd);
}

// Opens a file for reading; -1 when it cannot be opened. A refusal (EACCES) is tried
// again for a while, since another program may hold the file for a moment, unless the
// text names a directory (isDirectory).
int openForReading(const Target& target, bool& isDirectory) {
  const char* text = target.text.text();
  int fd = qofOpenRead(text);
  isDirectory = false;
  if (fd < 0 && errno == EACCES) {
    u32 word = 0;
    if (statWord(target.text, word) && (word & QOF_MODE_DIRECTORY) != 0) {
      isDirectory = true;
      return -1;
    }
    for (u32 retry = 0; fd < 0 && errno == EACCES && retry < kOpenRetries; ++retry) {
      qoSleepUsec(kOpenRetryUsec);
      fd = qofOpenRead(text);
    }
  }
  return fd;
}

}  // namespace

bool QofPath::exists(const QofPath& relative) {
  Target target;
  if (!resolve(*this, relative, target)) {
    return false;
  }
  recordNone(*this);
  if (qofExistsOnDisk(target.text)) {
    return true;
  }
  return usesArchives(*this, target) && qofExistsInArchive(target.components);
}

u32 QofPath::attributes(const QofPath& relative) {
  Target target;
  if (!combineOrRecord(*this, relative, target)) {
    return QO_NONE;
  }
  u32 word = 0;
  if (!statWord(target.text, word)) {
    setError(QOF_HERE, QOF_ERROR_RUNTIME, target.text);
    return QO_NONE;
  }
  return word;
}

bool QofPath::createDirectory(const QofPath& relative) {
  if (exists(relative)) {
    return setError(QOF_HERE, QOF_ERROR_EXISTS, relative.symbol());
  }
  if (errorCode() != QOF_ERROR_NONE) {
    return false;
  }
  Target target;
  combineOrRecord(*this, relative, target);
  return makeAllDirectories(*this, target);
}

bool QofPath::remove(const QofPath& relative, bool recursive, bool force) {
  Target target;
  if (!resolve(*this, relative, target)) {
    return false;
  }
  const char* text = target.text.text();
  u32 word = 0;
  bool isLink = false;
  if (!qofStatEntry(text, word, isLink)) {
    return removeFailed(*this, target.text);
  }
  if (force && !isLink) {
    qofSetFileAttributes(text, QOF_ATTRIBUTE_NORMAL);
  }
  if (isLink || (word & QOF_MODE_DIRECTORY) == 0) {
    return qofRemoveFile(text) ? recordNone(*this) : removeFailed(*this, target.text);
  }
  if (qofRemoveDirectory(text)) {
    return recordNone(*this);
  }
  if (errno != ENOTEMPTY) {
    return removeFailed(*this, target.text);
  }
  if (!recursive) {
    return setError(QOF_HERE, QOF_ERROR_NOT_EMPTY, target.text);
  }
  QoCbuf directory(text);
  return removeTree(*this, directory, force);
}

bool QofPath::copy(const QofPath& source, const QofPath& destination) {
  Target from;
  Target to;
  bool fromIsDirectory = false;
  if (!prepareTransfer(*this, source, destination, false, from, to, fromIsDirectory)) {
    return false;
  }
  u32 word = 0;
  if (!statWord(to.text, word)) {
    if (fromIsDirectory) {
      return makeAllDirectories(*this, to) && copyTreeInto(*this, from, to.text);
    }
    return makeParentDirectories(*this, to) && copyOneFile(*this, from.text, to.text);
  }
  if ((word & QOF_MODE_DIRECTORY) != 0) {
    if (fromIsDirectory) {
      return copyTreeInto(*this, from, to.text);
    }
    return copyOneFile(*this, from.text, joinName(to.text, qouBaseName(from.text)));
  }
  if (fromIsDirectory) {
    return setError(QOF_HERE, QOF_ERROR_FILE_BY_DIRECTORY, destination.symbol());
  }
  return copyOneFile(*this, from.text, to.text);
}

bool QofPath::move(const QofPath& source, const QofPath& destination) {
  Target from;
  Target to;
  bool fromIsDirectory = false;
  if (!prepareTransfer(*this, source, destination, true, from, to, fromIsDirectory)) {
    return false;
  }
  QoSymbol target = to.text;
  QoSymbol lastComponent = from.components.back();
  u32 word = 0;
  if (statWord(to.text, word)) {
    if ((word & QOF_MODE_DIRECTORY) != 0) {
      target = joinName(to.text, lastComponent);
    } else if (!fromIsDirectory) {
      // Removing the destination when it is the source's file under another entry (a
      // link to it, a hard link) would lose the file: that move is refused as the system
      // refuses a copy of a file onto itself. The very same entry stays as it is.
      QofSameness sameness = from.text == to.text
                                 ? QOF_SAME_ENTRY
                                 : qofCompareEntries(from.text.text(), to.text.text());
      if (sameness == QOF_SAME_ENTRY) {
        return true;
      }
      if (sameness == QOF_SAME_FILE) {
        errno = EINVAL;
        return setError(QOF_HERE, QOF_ERROR_SYSTEM, to.text);
      }
      if (!qofRemoveFile(to.text.text())) {
        return setError(QOF_HERE, QOF_ERROR_RUNTIME, to.text);
      }
    }
  } else if (fromIsDirectory) {
    if (!makeAllDirectories(*this, to)) {
      return false;
    }
    target = joinName(to.text, lastComponent);
  } else if (!makeParentDirectories(*this, to)) {
    return false;
  }
  if (!qofMoveFile(from.text.text(), target.text())) {
    return setError(QOF_HERE, QOF_ERROR_SYSTEM, target);
  }
  return true;
}

bool QofPath::setAttributes(u32 attributes, const QofPath& relative, bool recursive) {
  if ((attributes & QOF_MODE_READ_BITS) == 0) {
    attributes |= QOF_ATTRIBUTE_READONLY << 16;
  }
  auto change = [attributes](const char* text) -> i32 {
    if (!qofChangeMode(text, attributes & 0xFFFF)) {
      return QOF_ERROR_RUNTIME;
    }
    return qofSetFileAttributes(text, attributes >> 16) ? QOF_ERROR_NONE : QOF_ERROR_SYSTEM;
  };
  auto recurse = [this, attributes](const QofPath& below) {
    return setAttributes(attributes, below, true);
  };
  return changeTree(*this, relative, recursive, change, recurse);
}

bool QofPath::setOwner(const char* account, const QofPath& relative, bool recursive) {
  auto change = [account](const char* text) -> i32 {
    return qofSetOwnerOf(account, text) ? QOF_ERROR_NONE : QOF_ERROR_SYSTEM;
  };
  auto recurse = [this, account](const QofPath& below) { return setOwner(account, below, true); };
  return changeTree(*this, relative, recursive, change, recurse);
}

bool QofPath::createFile(const QofPath& relative) {
  Target target;
  if (!combineOrRecord(*this, relative, target)) {
    return false;
  }
  if (target.components.empty()) {
    return setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  if (qofHoldsWildcard(target.components)) {
    return setError(QOF_HERE, QOF_ERROR_WILDCARD, target.text);
  }
  u32 word = 0;
  if (statWord(target.text, word)) {
    if ((word & QOF_MODE_DIRECTORY) != 0) {
      return recordNone(*this);
    }
  } else if (!makeParentDirectories(*this, target)) {
    return false;
  }
  if (!makeEmptyFile(target.text.text())) {
    return setError(QOF_HERE, QOF_ERROR_RUNTIME, target.text);
  }
  return recordNone(*this);
}

bool QofPath::setCurrentDirectory(const QofPath& relative) {
  QoSymbol target = symbol(relative);
  if (target.id() == 0) {
    return false;
  }
  if (!qofChangeDirectory(target.text())) {
    return setError(QOF_HERE, QOF_ERROR_BAD_PATH, symbol());
  }
  return recordNone(*this);
}

bool QofPath::makeAbsolute() {
  if (!mComponents.empty() && mComponents[0] == qofRootSymbol) {
    return true;
  }
  // Resolved by the system without entering the directory, so that the process's
  // current directory never changes under other threads.
  bool named = nameCount() > 0;
  QoCbuf resolved;
  if (!qofRealDirectory(named ? text() : ".", resolved)) {
    return named ? setError(QOF_HERE, QOF_ERROR_BAD_PATH, symbol())
                 : setError(QOF_HERE, QOF_ERROR_RUNTIME, QoSymbol("."));
  }
  QofPath absolute(resolved.buffer());
  setComponents(absolute.components());
  return recordNone(*this);
}

u64 QofPath::modificationTime(const QofPath& relative) {
  QoVector<QoSymbol> combined;
  if (!combine(relative, combined)) {
    return 0;
  }
  QoSymbol text;
  qofJoinComponents(text, combined);
  if (qofHoldsWildcard(combined)) {
    setError(QOF_HERE, QOF_ERROR_WILDCARD, text);
    return 0;
  }
  u64 time = 0;
  u32 word = 0;
  if (qofStat(text, time, word)) {
    return time;
  }
  time = 0;
  if (archiveAware() && !combined.empty()) {
    qofArchiveModificationTime(combined, time);
  }
  return time;
}

bool QofPath::isDirectory(const QofPath& relative) {
  QoVector<QoSymbol> combined;
  if (!combine(relative, combined)) {
    return false;
  }
  QoSymbol text;
  qofJoinComponents(text, combined);
  if (qofHoldsWildcard(combined)) {
    return setError(QOF_HERE, QOF_ERROR_WILDCARD, text);
  }
  u32 word = 0;
  return statWord(text, word) && (word & QOF_MODE_DIRECTORY) != 0;
}

bool QofPath::readFile(QoCbuf& buffer, const QofPath& relative, i32 limit) {
  Target target;
  if (!resolve(*this, relative, target)) {
    return false;
  }
  bool namesDirectory = false;
  int fd = openForReading(target, namesDirectory);
  if (fd >= 0) {
    bool read = qofReadStream(buffer, fd, limit);
    // A directory opens for reading here; reading it as a file is refused all the same.
    namesDirectory = !read && errno == EISDIR;
    qofClose(fd);
    if (!namesDirectory) {
      return read;
    }
  }
  if (namesDirectory) {
    return setError(QOF_HERE, QOF_ERROR_READ_DIRECTORY, target.text);
  }
  int openError = errno;
  if (usesArchives(*this, target)) {
    QofArchiveRead found = qofReadViaArchive(target.components, buffer);
    if (found != QOF_ARCHIVE_NOT_FOUND) {
      return found == QOF_ARCHIVE_READ;
    }
  }
  errno = openError;
  return setError(QOF_HERE, QOF_ERROR_RUNTIME, target.text);
}

bool QofPath::writeFile(const QoCbuf& buffer, const QofPath& relative, bool append) {
  Target target;
  if (!resolve(*this, relative, target)) {
    return false;
  }
  int fd = qofOpenWrite(target.text.text(), append);
  if (fd < 0) {
    return setError(QOF_HERE, QOF_ERROR_RUNTIME, target.text);
  }
  // A write that falls short (a full disk) is recorded too, so that the caller does not
  // report an older error.
  bool written = qofWriteAll(fd, buffer.buffer(), buffer.cursor());
  int writeError = errno;
  bool closed = qofClose(fd);
  if (!written) {
    errno = writeError;
  }
  if (!written || !closed) {
    return setError(QOF_HERE, QOF_ERROR_RUNTIME, target.text);
  }
  return true;
}
