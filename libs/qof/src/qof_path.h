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
//   QofPath data("data", QOF_MAKE_ABSOLUTE);
//   QoCbuf text;
//   if (!data.readFile(text, "userdata.dl")) qoErr << data.errorText() << "\n";
//   data.copy("userdata.dl", "old/userdata.dl");  // "old" is made when missing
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

// True when a component is exactly qofWildcardSymbol: the operations that take no
// patterns refuse such a path, and no archive is looked at for it.
bool qofHoldsWildcard(const QoVector<QoSymbol>& components);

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

  // The 18 virtual slots, in this order: the destructor, then the file-system
  // operations (qof_path_ops.cpp; the three listings in qof_listing.cpp).
  //
  // Each operation first combines this path with its relative part (see combine);
  // when that fails it records code 1 naming the relative part and returns its
  // failure value. Most then refuse a combined path holding the "*" component (code
  // 14, naming the combined text), hand the combined text to the system, and record
  // code 16 (the runtime's errno text) or 17 (the system's text) when a call fails,
  // naming the combined text unless said otherwise. Success records code 0 unless said
  // otherwise. An archive-aware path also finds what exists, reads and lists inside
  // ".frk" archives (qof_archive_fallback.h) where the disk has nothing.
  virtual ~QofPath();
  // True when the path exists on disk, or in an archive for an archive-aware path.
  // A missing path is no error: the record ends at code 0.
  virtual bool exists(const QofPath& relative = qofEmptyPath);
  // The attribute word (qof_attributes.h); all ones, with code 16, when the stat
  // fails. No "*" test, no archive; success leaves the record as it was.
  virtual u32 attributes(const QofPath& relative = qofEmptyPath);
  // Creates the directory with every missing level above it. An existing path (a
  // directory, a file or an archive member) gives false with code 3 naming the
  // relative part; a level that cannot be made records code 2 (ENOENT) or 16 naming it.
  virtual bool createDirectory(const QofPath& relative = qofEmptyPath);
  // Removes a file, a symbolic link (never what it points to) or an empty directory;
  // with recursive also a full directory and its whole tree, where links are removed
  // and not followed. With force, read-only entries are made writable first and, in a
  // tree, files that cannot be removed are passed over. Codes: 4 missing, 5 a full
  // directory without recursive, 7 EPERM, 6 EACCES, 16 anything else (in a tree, 16
  // naming the entry that failed). Archive members cannot be removed.
  virtual bool remove(const QofPath& relative = qofEmptyPath, bool recursive = false,
                      bool force = false);
  // Copies a file or a directory tree. Onto a missing destination: a file becomes it,
  // a directory is copied into it under its own name (d to e gives e/d); the missing
  // levels are made. Onto a directory: the source goes inside under its own name. Onto
  // a file: a file replaces it. Codes: 9 the source is missing (naming its relative
  // part), 10 a directory into itself, 11 a directory onto a file (naming the
  // destination's relative part), 12 a file onto a directory inside a tree copy, 17 a
  // file copy that fails (naming its destination; a busy file is tried again for about
  // a second), 2 or 16 for directories that cannot be made. Tree copies skip hidden
  // entries and dot names while the skip flag is set, and never follow a link to a
  // directory. A file copied onto its own text does nothing and leaves the record as it
  // was; onto itself under another text (a link, an absolute text) it fails with code
  // 17 and stays as it is.
  virtual bool copy(const QofPath& source = qofEmptyPath,
                    const QofPath& destination = qofEmptyPath);
  // Moves (renames) a file or a directory. Onto a directory: inside it under the
  // source's last component. Onto a file: a file replaces it (code 16 when the old one
  // cannot be removed). A directory onto a missing destination goes inside it, as with
  // copy. Codes 1, 14, 9 and 10 as for copy; 17 naming the target when the system
  // refuses the move (a directory onto a file among others). Success leaves the record
  // as it was.
  virtual bool move(const QofPath& source = qofEmptyPath,
                    const QofPath& destination = qofEmptyPath);
  // Sets the permission bits from the low half of the word (code 16) and the file
  // attributes from its high half (code 17); a low half without any read bit (0444)
  // also asks for read-only. With recursive, every directory of the tree below gets
  // the same; the files inside keep theirs. An empty path gives code 1.
  virtual bool setAttributes(u32 attributes, const QofPath& relative = qofEmptyPath,
                             bool recursive = false);
  // Makes the local account the owner (code 17 when that fails, an unknown account
  // among others), with recursive also of every directory of the tree below.
  virtual bool setOwner(const char* account, const QofPath& relative = qofEmptyPath,
                        bool recursive = false);
  // Creates an empty file, making the missing directories above it, or empties an
  // existing one; an existing directory is left as it is (true). An empty path gives
  // code 1; an open that fails code 16.
  virtual bool createFile(const QofPath& relative = qofEmptyPath);
  // Makes the combined path the process's current directory. False without a record
  // when the combination fails; code 1 naming this path's own text when the change fails.
  virtual bool setCurrentDirectory(const QofPath& relative = qofEmptyPath);
  // Replaces the components by those of the absolute path of the directory this path
  // names, links resolved; the flags stay. A path with the root marker first is left
  // as it is. A path without names stands for the current directory. False, path
  // unchanged, when it names no directory that can be entered (code 1, subject the
  // path's text) or the current directory cannot be read (code 16). The process's
  // current directory does not change.
  virtual bool makeAbsolute();
  // Seconds since 1970; 0 when it cannot be read. Records only code 14. An
  // archive-aware path missing on disk gives the time stamp of its archive member (0
  // for a directory member).
  virtual u64 modificationTime(const QofPath& relative = qofEmptyPath);
  // The listings and glob: see qof_listing.h.
  virtual bool listDirectories(QoVector<QoSymbol>& out, const QofPath& relative = qofEmptyPath,
                               bool recursive = false);
  virtual bool listFiles(QoVector<QoSymbol>& out, const QofPath& relative = qofEmptyPath,
                         bool recursive = false);
  virtual bool glob(QoVector<QofDirEntry>& out, const QofPath& relative = qofEmptyPath,
                    bool directories = true, bool files = true, bool fullNames = false);
  // Reads a file into buffer from its start: limit > 0 the first limit bytes, < 0 the
  // last -limit bytes, 0 (or more than the file holds) all of it; two NULs follow the
  // bytes. A directory gives code 15. A file that cannot be opened is looked for in an
  // archive (where the limit does not apply); else code 16. A short read gives false
  // without a record; success leaves the record as it was.
  virtual bool readFile(QoCbuf& buffer, const QofPath& relative = qofEmptyPath, i32 limit = 0);
  // Writes the buffer's text into the file, replacing it or appended to it. Missing
  // directories are not made. An open or a write that fails records code 16; success
  // leaves the record as it was.
  virtual bool writeFile(const QoCbuf& buffer, const QofPath& relative = qofEmptyPath,
                         bool append = false);

  // True when the combined path is a directory on disk. False without a record when
  // the combination or the stat fails; code 14 for "*". No archive.
  bool isDirectory(const QofPath& relative = qofEmptyPath);
  // The number of names a non-recursive listDirectories finds; 0 when it fails.
  u32 countDirectories(const QofPath& relative = qofEmptyPath);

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
