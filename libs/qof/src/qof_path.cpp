#include "libs/qof/src/qof_path.h"

#include <cerrno>
#include <cstring>

#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_forms.h"
#include "libs/runtime/qo_serial_stream.h"
#include "libs/runtime/qo_stream.h"

constinit QoSymbol qofRootSymbol;
constinit QoSymbol qofParentSymbol;
constinit QoSymbol qofDotSymbol;
constinit QoSymbol qofWildcardSymbol;
constinit QoSymbol qofEmptySymbol;

namespace {

// Paths are built by static initialisers of other modules, which may run before this
// module's own; so the first parse interns the symbols too. The local static makes
// the interning happen once, whichever thread gets there first.
void internPathSymbols() {
  static const bool interned = [] {
    qofRootSymbol = QoSymbol("/^root^/");
    qofParentSymbol = QoSymbol("..");
    qofDotSymbol = QoSymbol(".");
    qofWildcardSymbol = QoSymbol("*");
    qofEmptySymbol = QoSymbol("");
    return true;
  }();
  (void)interned;
}

const bool kSymbolsAtStart = (internPathSymbols(), true);

bool isParent(const char* text, u32 length) {
  return length == 2 && text[0] == '.' && text[1] == '.';
}

// The work buffer of the parse, changed in place: drive (two bytes) and the rest.
struct ParseBuffer {
  char* bytes;
  u32 length;
  u32 restStart;

  void backslashesToSlashes() {
    for (u32 i = 0; i < length; ++i) {
      if (bytes[i] == '\\') {
        bytes[i] = '/';
      }
    }
  }

  // A leading "//" of the rest stays (a network path); after it every run of '/'
  // becomes one '/'.
  void collapseSlashes() {
    u32 from = restStart;
    if (length - from >= 2 && bytes[from] == '/' && bytes[from + 1] == '/') {
      from += 2;
    }
    u32 to = from;
    bool afterSlash = false;
    for (u32 i = from; i < length; ++i) {
      char c = bytes[i];
      if (c == '/' && afterSlash) {
        continue;
      }
      afterSlash = c == '/';
      bytes[to++] = c;
    }
    length = to;
  }

  // "./" at the start of the rest or right after a '/' goes, as often as it appears
  // there; a final "." stays.
  void removeDotSlashes() {
    u32 to = restStart;
    u32 i = restStart;
    while (i < length) {
      bool atStart = to == restStart || bytes[to - 1] == '/';
      if (atStart && bytes[i] == '.' && i + 1 < length && bytes[i + 1] == '/') {
        i += 2;
        continue;
      }
      bytes[to++] = bytes[i++];
    }
    length = to;
  }

  void dropTrailingSlash() {
    if (length - restStart >= 2 && bytes[length - 1] == '/') {
      --length;
    }
  }
};

bool isRootAt(const QoVector<QoSymbol>& components, u32 index) {
  return components.count() > index && components[index] == qofRootSymbol;
}

bool startsAtRoot(const QoVector<QoSymbol>& components) {
  if (components.empty()) {
    return false;
  }
  return isRootAt(components, 0) || isRootAt(components, 1) ||
         qofIsDriveComponent(components[0]);
}

// Writes the first component of a joined text: a '~' component as its home text (with
// the separator that follows it, unless the home text already ends in one: a home
// folder of "/" must not turn "~/x" into the network path "//x").
void writeFirst(QoCbuf& text, QoSymbol first, bool& needSlash) {
  needSlash = false;
  if (first == qofRootSymbol) {
    text.write("/", 1);
    return;
  }
  if (first.text()[0] == '~' && !qofIsDriveComponent(first)) {
    const char* home = QofPath::home(first);
    if (home != nullptr) {
      u32 length = static_cast<u32>(std::strlen(home));
      text.write(home, length);
      if (length == 0 || home[length - 1] != '/') {
        text.write("/", 1);
      }
      return;
    }
  }
  text.write(first.text(), first.length());
  needSlash = !qofIsDriveComponent(first);
}

// The last occurrence of needle in haystack, or null.
const char* lastOccurrence(const char* haystack, u32 haystackLength, const char* needle,
                           u32 needleLength) {
  if (needleLength == 0 || needleLength > haystackLength) {
    return nullptr;
  }
  for (u32 at = haystackLength - needleLength + 1; at > 0; --at) {
    if (std::memcmp(haystack + at - 1, needle, needleLength) == 0) {
      return haystack + at - 1;
    }
  }
  return nullptr;
}

class ErrnoKeeper {
 public:
  ErrnoKeeper() : mSaved(errno) {}
  ~ErrnoKeeper() { errno = mSaved; }

 private:
  int mSaved;
};

}  // namespace

const QofPath qofEmptyPath;

bool qofIsDriveComponent(QoSymbol component) {
  return component.length() >= 2 && component.text()[1] == ':';
}

bool qofHoldsWildcard(const QoVector<QoSymbol>& components) {
  for (QoSymbol component : components) {
    if (component == qofWildcardSymbol) {
      return true;
    }
  }
  return false;
}

void qofJoinComponents(QoSymbol& out, const QoVector<QoSymbol>& components, u32 n) {
  u32 count = components.count();
  if (n == 0 || n > count) {
    n = count;
  }
  if (n == 0) {
    out = QoSymbol("");
    return;
  }
  QoCbuf text;
  bool needSlash = false;
  writeFirst(text, components[0], needSlash);
  for (u32 i = 1; i < n; ++i) {
    QoSymbol component = components[i];
    if (component == qofRootSymbol) {
      text.write("/", 1);
      needSlash = false;
      continue;
    }
    if (needSlash) {
      text.write("/", 1);
    }
    text.write(component.text(), component.length());
    needSlash = true;
  }
  out = QoSymbol(text.buffer(), static_cast<int>(text.cursor()));
}

QofPath::QofPath(const char* text, u32 flags) {
  set(text, flags);
}

QofPath::QofPath(QoSymbol text, u32 flags) {
  // A symbol never set names nothing, not the text of the invalid symbol.
  set(text.id() == 0 ? nullptr : text.text(), flags);
}

QofPath::QofPath(const QofPath& other)
    : mComponents(other.mComponents),
      mSkipHidden(other.mSkipHidden),
      mArchiveAware(other.mArchiveAware),
      mCachedText(other.mCachedText.load(std::memory_order_acquire)) {}

QofPath& QofPath::operator=(const QofPath& other) {
  if (this == &other) {
    return *this;
  }
  mComponents = other.mComponents;
  mSkipHidden = other.mSkipHidden;
  mArchiveAware = other.mArchiveAware;
  mCachedText.store(other.mCachedText.load(std::memory_order_acquire),
                    std::memory_order_release);
  mError = other.mError;
  return *this;
}

QofPath::~QofPath() = default;

bool QofPath::set(const char* text, u32 flags) {
  internPathSymbols();
  mArchiveAware = (flags & QOF_ARCHIVE_AWARE) != 0 ? 1 : 0;
  mComponents.clear();
  dropCachedText();
  if (text != nullptr && text[0] != 0) {
    parse(text);
  }
  if ((flags & QOF_MAKE_ABSOLUTE) != 0) {
    makeAbsolute();
  }
  mError.clear();
  mSkipHidden = 1;
  return true;
}

void QofPath::parse(const char* text) {
  QoCbuf work(text);
  ParseBuffer b{work.buffer(), work.cursor(), 0};
  b.restStart = b.length >= 2 && b.bytes[1] == ':' ? 2 : 0;
  b.backslashesToSlashes();
  b.collapseSlashes();
  b.removeDotSlashes();
  b.dropTrailingSlash();
  if (b.length == 0) {
    return;
  }
  u32 at = 0;
  if (b.length >= 2 && b.bytes[1] == ':') {
    addComponent(b.bytes, 2);
    at = 2;
  }
  if (at < b.length && b.bytes[at] == '/') {
    mComponents.push_back(qofRootSymbol);
    ++at;
  }
  u32 pieceStart = at;
  for (; at < b.length; ++at) {
    if (b.bytes[at] == '/') {
      addComponent(b.bytes + pieceStart, at - pieceStart);
      pieceStart = at + 1;
    }
  }
  if (pieceStart < b.length) {
    addComponent(b.bytes + pieceStart, b.length - pieceStart);
  }
}

void QofPath::addComponent(const char* text) {
  addComponent(text, text != nullptr ? static_cast<u32>(std::strlen(text)) : 0);
}

void QofPath::addComponent(const char* text, u32 length) {
  internPathSymbols();
  dropCachedText();
  if (isParent(text, length)) {
    u32 count = mComponents.count();
    bool keep = count == 0 || mComponents[count - 1] == qofParentSymbol ||
                (count == 1 && qofIsDriveComponent(mComponents[0]));
    if (!keep) {
      mComponents.resize(count - 1);
      return;
    }
  }
  mComponents.push_back(QoSymbol(text, static_cast<int>(length)));
}

bool QofPath::combine(const QofPath& relative, QoVector<QoSymbol>& out) const {
  const QoVector<QoSymbol>& parts = relative.mComponents;
  if (parts.empty()) {
    out = mComponents;
    return true;
  }
  if (startsAtRoot(parts)) {
    out = parts;
    return true;
  }
  out = mComponents;
  if (!out.empty() && out.back() == qofDotSymbol) {
    out.resize(out.count() - 1);
  }
  for (QoSymbol part : parts) {
    if (part != qofParentSymbol) {
      out.push_back(part);
      continue;
    }
    if (out.empty() || out.back() == qofParentSymbol) {
      out.push_back(part);
    } else if (out.back() == qofRootSymbol) {
      return false;
    } else {
      out.resize(out.count() - 1);
    }
  }
  return true;
}

bool QofPath::append(const QofPath& relative) {
  QoVector<QoSymbol> combined;
  if (!combine(relative, combined)) {
    return setError(QOF_HERE, QOF_ERROR_BAD_PATH, relative.symbol());
  }
  setComponents(combined);
  return setError(QOF_HERE, QOF_ERROR_NONE, QoSymbol());
}

QoSymbol QofPath::symbol() const {
  // Acquire and release: a thread that reads an id another thread stored must also see
  // the symbol table's entry for it.
  u32 id = mCachedText.load(std::memory_order_acquire);
  if (id != 0) {
    return QoSymbol(id);
  }
  QoSymbol text;
  qofJoinComponents(text, mComponents);
  mCachedText.store(text.id(), std::memory_order_release);
  return text;
}

QoSymbol QofPath::symbol(const QofPath& relative) const {
  if (relative.isEmpty()) {
    return symbol();
  }
  QoVector<QoSymbol> combined;
  if (!combine(relative, combined)) {
    return QoSymbol();
  }
  QoSymbol text;
  qofJoinComponents(text, combined);
  return text;
}

const char* QofPath::text(const QofPath& relative) const {
  return symbol(relative).text();
}

const char* QofPath::home(QoSymbol component) {
  const char* text = component.text();
  if (text[0] != '~') {
    return nullptr;
  }
  // Texts are joined right before a system call whose errno the caller reads.
  ErrnoKeeper keepErrno;
  QoCbuf folder;
  if (!qofProfileFolder(folder)) {
    return nullptr;
  }
  QofPath profilePath(folder.buffer());
  // A folder that begins with '~' itself would expand without end.
  if (profilePath.isEmpty() || profilePath.components()[0].text()[0] == '~') {
    return nullptr;
  }
  QoSymbol profile = profilePath.symbol();
  if (text[1] == 0) {
    return profile.text();
  }
  // The current user's name is found literally, not as a pattern (a name may hold
  // bytes that a pattern reads as operators); the last occurrence is the one that a
  // home folder ends with.
  QoCbuf user;
  if (!qofUserName(user) || user.isEmpty()) {
    return nullptr;
  }
  const char* profileText = profile.text();
  const char* found =
      lastOccurrence(profileText, profile.length(), user.buffer(), user.cursor());
  if (found == nullptr) {
    return nullptr;
  }
  QoCbuf expanded;
  expanded.write(profileText, static_cast<u32>(found - profileText));
  expanded.write(text + 1, component.length() - 1);
  const char* after = found + user.cursor();
  expanded.write(after, static_cast<u32>(std::strlen(after)));
  return QoSymbol(expanded.buffer(), static_cast<int>(expanded.cursor())).text();
}

u32 QofPath::nameCount() const {
  u32 names = mComponents.count();
  if (isRootAt(mComponents, 0)) {
    --names;
  }
  if (isRootAt(mComponents, 1)) {
    --names;
  }
  if (!mComponents.empty() && qofIsDriveComponent(mComponents[0])) {
    --names;
  }
  return names;
}

bool QofPath::isUnc() const {
  return mComponents.count() >= 2 && mComponents[0] == qofRootSymbol &&
         mComponents[1] == qofEmptySymbol;
}

bool QofPath::isAbsolute() const {
  return startsAtRoot(mComponents);
}

bool QofPath::invertRelative() {
  if (isAbsolute()) {
    return false;
  }
  u32 depth = 0;
  for (QoSymbol component : mComponents) {
    // A final "." (the parse keeps one) names the directory already counted.
    if (component == qofDotSymbol) {
      continue;
    }
    if (component != qofParentSymbol) {
      ++depth;
    } else if (depth == 0) {
      return false;
    } else {
      --depth;
    }
  }
  if (mComponents.empty()) {
    return true;
  }
  mComponents.clear();
  for (u32 i = 0; i < depth; ++i) {
    mComponents.push_back(qofParentSymbol);
  }
  dropCachedText();
  return true;
}

void QofPath::clear() {
  mComponents.clear();
  dropCachedText();
  mError.clear();
}

bool QofPath::setError(const char* sourceFile, u32 sourceLine, i32 code, QoSymbol subject) {
  return mError.record(sourceFile, sourceLine, code, subject);
}

const char* QofPath::errorSubject() const {
  QoSymbol subject = mError.subject();
  return subject.id() == 0 ? "" : subject.text();
}

void QofPath::setComponents(const QoVector<QoSymbol>& components) {
  mComponents = components;
  dropCachedText();
}

QoSerialStream& operator<<(QoSerialStream& stream, const QofPath& path) {
  stream.write(path.mComponents.count()).write(path.mComponents.capacity());
  for (QoSymbol component : path.mComponents) {
    qoSerialWriteSymbol(stream, component);
  }
  stream.write(path.mSkipHidden != 0);
  return stream;
}

QoSerialStream& operator>>(QoSerialStream& stream, QofPath& path) {
  u32 count = 0;
  u32 capacity = 0;
  stream.read(count).read(capacity);
  if (stream.failed()) {
    return stream;
  }
  // Every component takes at least one byte; a count that the stream cannot hold
  // must not size anything.
  if (capacity < count || count > stream.remaining()) {
    stream.markFailed();
    return stream;
  }
  QoVector<QoSymbol> components;
  for (u32 i = 0; i < count; ++i) {
    QoSymbol component;
    if (!qoSerialReadSymbol(stream, component)) {
      return stream;
    }
    components.push_back(component);
  }
  bool skipHidden = false;
  stream.read(skipHidden);
  if (stream.failed()) {
    return stream;
  }
  path.setComponents(components);
  path.mSkipHidden = skipHidden ? 1 : 0;
  return stream;
}

QoStream& operator<<(QoStream& stream, const QofPath& path) {
  return stream << path.symbol();
}
