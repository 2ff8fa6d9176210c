// QofPath: the one way the system names a file or directory.
//
// A path is a vector of component symbols, never a raw text. A component is a drive
// ("C:", first only), the root marker qofRootSymbol ("/^root^/", first, or second after
// a drive), "..", ".", a wildcard (a text with '*'; exactly "*" is qofWildcardSymbol),
// the empty component (second in a network path "//srv/share") or a name. The text form
// is rebuilt from the components with '/' separators and cached; a first component that
// begins with '~' is written as the user's home folder ("~") or another user's ("~bob").
//
//   QofPath dir("C:\\packs\\..\\data");          // C:, root marker, data
//   dir.text();                                  // "C:/data"
//   QofPath file("sounds/hi.wav");
//   dir.text(file);                              // "C:/data/sounds/hi.wav"
//   if (!dir.append("../../x")) qoErr << dir.errorText() << "\n";   // "Bad path"
//
// The parse never fails: every text becomes components. Backslashes count as '/',
// runs of '/' collapse (a leading "//" stays), "./" disappears, a trailing '/' goes,
// and ".." removes the name before it (".." stays at the start of a relative path and
// after a drive). So "/.." is the empty relative path and "C:/.." is just "C:".
//
// Every operation that touches the file system takes a relative part (default
// qofEmptyPath) that is combined with the path first; a relative part that starts at a
// root or a drive replaces the path whole, and one that climbs above the root marker
// fails with code 1. Names from outside (archive members, include names, pack and
// sample names, URL paths) go through qof_confined.h instead, which keeps them below
// their start.
//
// Every path records the last error of any operation made through it (qof_error.h):
// an operation that returns false leaves its code, subject and message in the path.
//
// Flags of construction and set: QOF_MAKE_ABSOLUTE makes the path absolute after the
// parse (through makeAbsolute, which needs an existing directory and otherwise leaves
// the path as parsed); QOF_ARCHIVE_AWARE lets the file-system operations look for a
// missing file inside a ".frk" archive of the same directory name. Every parse sets the
// skip-hidden flag, which the listings and tree copies obey.
//
// A path is a value; one path object is not to be changed from two threads at once.
// Reading the text of a shared path from several threads is safe.
#pragma once

#include <atomic>

#include "libs/qof/src/qof_error.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoCbuf;
class QoSerialStream;
class QoStream;
class QofPath;
struct QofDirEntry;

inline constexpr u32 QOF_MAKE_ABSOLUTE = 1;
inline constexpr u32 QOF_ARCHIVE_AWARE = 2;

// The five path symbols. They are interned by this module's static initialiser and by
// the first parse of the process, whichever runs first; before that they are the
// invalid symbol. Only a parse can make a component equal to one of them, so comparing
// a parsed path's components with them is always safe.
extern constinit QoSymbol qofRootSymbol;      // "/^root^/"
extern constinit QoSymbol qofParentSymbol;    // ".."
extern constinit QoSymbol qofDotSymbol;       // "."
extern constinit QoSymbol qofWildcardSymbol;  // "*"
extern constinit QoSymbol qofEmptySymbol;     // ""

// The empty relative path, the default relative part of every operation.
extern const QofPath qofEmptyPath;

// The text of the first n components (0, or more than the count: all) as a symbol.
void qofJoinComponents(QoSymbol& out, const QoVector<QoSymbol>& components, u32 n = 0);

// True when component is a drive in first place: its text's second byte is ':'.
bool qofIsDriveComponent(QoSymbol component);

class QofPath {
 public:
  // An empty relative path, then set(text, flags). The invalid symbol (id 0) parses
  // like the empty text.
  QofPath(const char* text = nullptr, u32 flags = 0);
  QofPath(QoSymbol text, u32 flags = 0);
  // Components, both flags and the cached text; the copy's error record starts clear.
  QofPath(const QofPath& other);
  // Components, both flags, the cached text and the whole error record.
  QofPath& operator=(const QofPath& other);

  // The 18 virtual slots, in this order: the destructor, then the operating-system
  // operations. They live in posix/qof_pathos.cpp. makeAbsolute is built; the other
  // sixteen are not available yet: each returns its failure value and records code 16
  // with errno ENOSYS ("Function not implemented") naming the combined path (code 1,
  // naming the relative part, when the combination fails).
  virtual ~QofPath();
  virtual bool exists(const QofPath& relative = qofEmptyPath);
  // The attribute word; all ones on failure.
  virtual u32 attributes(const QofPath& relative = qofEmptyPath);
  virtual bool createDirectory(const QofPath& relative = qofEmptyPath);
  virtual bool remove(const QofPath& relative = qofEmptyPath, bool recursive = false,
                      bool force = false);
  virtual bool copy(const QofPath& source = qofEmptyPath,
                    const QofPath& destination = qofEmptyPath);
  virtual bool move(const QofPath& source = qofEmptyPath,
                    const QofPath& destination = qofEmptyPath);
  virtual bool setAttributes(u32 attributes, const QofPath& relative = qofEmptyPath,
                             bool recursive = false);
  virtual bool setOwner(const char* account, const QofPath& relative = qofEmptyPath,
                        bool recursive = false);
  virtual bool createFile(const QofPath& relative = qofEmptyPath);
  virtual bool setCurrentDirectory(const QofPath& relative = qofEmptyPath);
  // Replaces the components by those of the absolute path of the directory this path
  // names (resolved by the system from the current directory); the flags stay. A path
  // with the root marker first is left as it is. A path without names stands for the
  // current directory. False, path unchanged, when the directory cannot be entered
  // (code 1, subject the path's text) or the current directory cannot be read or
  // restored (code 16). The process's current directory changes for a moment.
  virtual bool makeAbsolute();
  // Seconds since 1970; 0 when it cannot be read.
  virtual u64 modificationTime(const QofPath& relative = qofEmptyPath);
  virtual bool listDirectories(QoVector<QoSymbol>& out, const QofPath& relative = qofEmptyPath,
                               bool recursive = false);
  virtual bool listFiles(QoVector<QoSymbol>& out, const QofPath& relative = qofEmptyPath,
                         bool recursive = false);
  virtual bool glob(QoVector<QofDirEntry>& out, const QofPath& relative = qofEmptyPath,
                    bool directories = true, bool files = true, bool fullNames = false);
  // limit > 0: the first limit bytes; < 0: the last -limit bytes; 0: all.
  virtual bool readFile(QoCbuf& buffer, const QofPath& relative = qofEmptyPath, i32 limit = 0);
  virtual bool writeFile(const QoCbuf& buffer, const QofPath& relative = qofEmptyPath,
                         bool append = false);

  // Parses text into fresh components (null or empty: the empty relative path), then
  // makes the path absolute when flags say so. The error record ends clear, the
  // skip-hidden flag set; archive-aware follows flags. Always true.
  bool set(const char* text, u32 flags = 0);
  // Appends one component as the parse does: ".." removes the last component unless the
  // path is empty or ends in a drive or ".." (then ".." is appended); a root marker is
  // removed like a name.
  void addComponent(const char* text);

  // This path's components combined with relative into out. A relative part that
  // starts with the root marker or a drive (also "C:x") is taken whole. Otherwise a
  // trailing "." of this path is dropped and relative's components follow: ".." removes
  // the last one (a drive too), or is kept when out is empty or ends in "..". False
  // when a ".." would remove the root marker; out is then unspecified.
  bool combine(const QofPath& relative, QoVector<QoSymbol>& out) const;
  // Combines in place and clears the error record; on failure the path is unchanged
  // and the error is code 1 naming relative's text.
  bool append(const QofPath& relative);

  // The full text as a symbol, built on first use and cached until the components change.
  QoSymbol symbol() const;
  // The full text of this path combined with relative, not cached; the invalid symbol
  // (id 0) when the combination fails.
  QoSymbol symbol(const QofPath& relative) const;
  // The text of symbol(relative): what every operating-system call receives. Valid for
  // the life of the process.
  const char* text(const QofPath& relative = qofEmptyPath) const;

  // The text that a component beginning with '~' stands for: "~" the user's profile
  // folder (written with '/'), "~name" that folder with the current user's name (its
  // last occurrence) replaced by name. Null when the folder or the name is unknown, or
  // the folder text does not hold the name. The text lives as long as the process.
  static const char* home(QoSymbol component);

  // The components less a root marker in first or second place and a drive in first.
  u32 nameCount() const;
  // At least two components: the root marker, then the empty component.
  bool isUnc() const;
  // True for a path with a drive first or the root marker first or second.
  bool isAbsolute() const;
  // Replaces a relative path by the chain of ".." that leads back out of it (a/b gives
  // ../..). False, path unchanged, for an absolute path or one that climbs out of its
  // start (../a); the empty path stays empty with true.
  bool invertRelative();
  // No components, no cached text, error record clear; the flags stay.
  void clear();

  // Records an error (see QofError::record); true exactly when code is 0. Call it with
  // QOF_HERE: setError(QOF_HERE, QOF_ERROR_BAD_PATH, subject).
  bool setError(const char* sourceFile, u32 sourceLine, i32 code, QoSymbol subject);
  i32 errorCode() const { return mError.code(); }
  // The subject's text ("" when there is none).
  const char* errorSubject() const;
  const char* errorText() const { return mError.text(); }
  const QofError& error() const { return mError; }

  const QoVector<QoSymbol>& components() const { return mComponents; }
  u32 count() const { return mComponents.count(); }
  bool isEmpty() const { return mComponents.empty(); }
  bool skipHidden() const { return mSkipHidden != 0; }
  bool archiveAware() const { return mArchiveAware != 0; }

  // The serial form: u32 component count, u32 component capacity, each component in
  // the symbol serial form (qo_serial_forms.h), then skip-hidden as a bool. The
  // archive-aware flag is not stored. Reading replaces the components and the
  // skip-hidden flag; a count above the capacity or beyond the stream's remaining
  // bytes, or any short read, fails the stream and leaves the path unchanged.
  friend QoSerialStream& operator<<(QoSerialStream& stream, const QofPath& path);
  friend QoSerialStream& operator>>(QoSerialStream& stream, QofPath& path);

 protected:
  // Replaces the components and drops the cached text.
  void setComponents(const QoVector<QoSymbol>& components);
  void dropCachedText() { mCachedText.store(0, std::memory_order_relaxed); }

 private:
  void parse(const char* text);
  void addComponent(const char* text, u32 length);

  QoVector<QoSymbol> mComponents;
  u8 mSkipHidden = 0;
  u8 mArchiveAware = 0;
  // The id of the full text's symbol, 0 while not built. Atomic so that threads that
  // share a path may each build and store the same id.
  mutable std::atomic<u32> mCachedText{0};
  QofError mError;
};

// Writes the full text.
QoStream& operator<<(QoStream& stream, const QofPath& path);
