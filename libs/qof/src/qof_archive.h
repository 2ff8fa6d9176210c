// QofArchive: a ".frk" archive, a tree of named directories and files kept in one file,
// every file's bytes optionally compressed with zlib. The sound packs are such archives;
// archive-aware paths reach them through the archive cache, so that packs/voices.frk
// reads like the directory packs/voices.
//
//   QofArchive pack;
//   if (!pack.open(QofPath("packs/voices.frk"))) qoErr << pack.errorText() << "\n";
//   QoCbuf text;
//   if (pack.readFile(QofPath("voices.dl"), text)) ...
//   QoVector<QoSymbol> names;
//   pack.listDirectory(qofEmptyPath, names, QOF_LIST_FILES);
//
// The file format (integers are u32 little-endian, no gaps):
//   0  magic "qof_arc" and a NUL;
//   8  format word 0xF0FE0703 (format 3) or 0xF0FE0704 (format 4);
//   12 format 4 only: the content version, then the CRC-32 of the whole file computed
//      with its own four bytes (16 to 19) zero;
//   then the node table (count, capacity, per node first child, next sibling, previous
//   sibling, parent; all ones is none), the name table (count, capacity, one name with
//   its NUL per node), the free count, the free-list head, the root index, the record
//   count N, one byte compressed flag (non-zero: every file's stored bytes are one zlib
//   stream), N records {node, time stamp, offset, stored size, uncompressed size} and
//   the file data. A node with a record is a file, every other node a directory; the
//   root is named "."; children keep the order in which they were added.
//
// A name path is a relative QofPath inside the archive. Its name components count, from
// the first to the last; a drive or a root marker in front is skipped. A name path
// without name components is the root. Names compare exactly (letter case counts).
//
// Archives come from USB drives and download servers, so open checks the whole table
// part against the file before it keeps anything: every count against the bytes left,
// the tree for cycles, shared or badly linked nodes and a depth of at most kMaxDepth,
// every name below the root a plain component (qofIsPlainName), every record on a leaf
// below the root with its bytes inside the file, and every member at most
// kMaxMemberSize bytes, and at most kMaxInflateRatio times its stored size when
// compressed. A file that fails does not open: code 4, and one line on qoErr that says
// what is wrong. A member whose bytes do not inflate to the recorded size fails its read
// with a line on qoErr; the program goes on.
//
// One archive is used by one thread at a time. Opening reads names through the serial
// file's shared text buffer, so archives are opened by one thread at a time (the
// archive cache holds its lock around every use).
#pragma once

#include <memory>

#include "libs/qof/src/qof_archive_fallback.h"
#include "libs/qof/src/qof_serial_file.h"
#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoCbuf;
class QoStream;
class QoSerialObj;
class QoSerialStream;
class QofPath;

// Error codes and their texts; a text that ends in ": " is followed by the subject.
#define QOF_ARCHIVE_ERRORS(X)                                                                  \
  X(NONE, "no error")                                                                          \
  X(FILE_IN_THE_WAY, "Cannot create new directory in archive where a file already exists: ")   \
  X(DIRECTORY_IN_THE_WAY, "Cannot create new file in archive where a directory already exists: ") \
  X(NOT_FOUND, "File not found: ")                                                             \
  X(OPEN_FAILED, "Archive failed to open: ")

enum QofArchiveErrorCode : u32 {
#define QOF_ARCHIVE_ERROR_ENUM(name, text) QOF_ARCHIVE_ERROR_##name,
  QOF_ARCHIVE_ERRORS(QOF_ARCHIVE_ERROR_ENUM)
#undef QOF_ARCHIVE_ERROR_ENUM
};

// The first 12 bytes of an archive of format 3 and of format 4: the magic, then the
// format word 0xF0FE0703 or 0xF0FE0704 in little-endian order.
inline constexpr u8 qofArchiveRow3[12] = {'q', 'o', 'f', '_', 'a', 'r', 'c', 0,
                                          0x03, 0x07, 0xFE, 0xF0};
inline constexpr u8 qofArchiveRow4[12] = {'q', 'o', 'f', '_', 'a', 'r', 'c', 0,
                                          0x04, 0x07, 0xFE, 0xF0};
// Offset of the CRC-32 in a format-4 archive, and the size of its header.
inline constexpr u32 QOF_ARCHIVE_CRC_OFFSET = 16;
inline constexpr u32 QOF_ARCHIVE_HEADER4 = 20;

// The record of one node; all zeros for a node that holds no file.
struct QofArchiveEntry {
  // mFlags bit 0: the stored bytes lie in the archive file at mOffset.
  static constexpr u32 kInFile = 1;
  // mFlags bit 1: the archive holds the bytes in memory (never compressed), in place of
  // the file's; see QofArchive::heldBytes.
  static constexpr u32 kHeld = 2;

  u32 mTimeStamp = 0;  // seconds since 1970 UTC, low 32 bits
  u32 mOffset = 0;
  u32 mStoredSize = 0;
  u32 mUncompressedSize = 0;
  u32 mFlags = 0;

  bool inFile() const { return (mFlags & kInFile) != 0; }
  bool held() const { return (mFlags & kHeld) != 0; }
  bool isFile() const { return (mFlags & (kInFile | kHeld)) != 0; }
  // The bytes are held in memory now: time stamp timeStamp, both sizes length, offset 0,
  // no longer in the file.
  void setHeld(u32 length, u32 timeStamp);
};

void qofArchiveEntryInit(QofArchiveEntry* entry);
using QofArchiveEntries = QoVector<QofArchiveEntry, qofArchiveEntryInit>;

// The four u32 of a record after its node index: time stamp, offset, stored size,
// uncompressed size. The data and flags are not part of the form.
QoSerialStream& operator<<(QoSerialStream& stream, const QofArchiveEntry& entry);
QoSerialStream& operator>>(QoSerialStream& stream, QofArchiveEntry& entry);

// The name tree: an n-ary QoTree of name symbols that can also take a whole table as
// read from a file.
class QofArchiveTree : public QoTree<QoSymbol> {
 public:
  using QoTree<QoSymbol>::QoTree;
  // Takes the tables as they are; the caller has checked them.
  void assign(const QoVector<QoTreeNode>& nodes, const QoVector<QoSymbol>& names, u32 freeCount,
              u32 freeHead, u32 root);
};

class QofArchive {
 public:
  // Every member's size is at most this, stored or uncompressed (256 MiB).
  static constexpr u32 kMaxMemberSize = 256u << 20;
  // zlib's deflate cannot shrink data by more than about 1032 to 1, so a compressed
  // member that claims more is no zlib stream of its recorded size.
  static constexpr u32 kMaxInflateRatio = 1032;
  static constexpr u32 kMaxNameLength = 1024;
  static constexpr u32 kMaxDepth = 256;

  // An empty archive: the root "." and its empty record, no file open, error code 0.
  explicit QofArchive(u8 compressed = 1, u32 contentVersion = 0);
  QofArchive(const QofArchive&) = delete;
  QofArchive& operator=(const QofArchive&) = delete;
  // Closes the file and frees the bytes held in memory.
  ~QofArchive();

  // Back to the new state (the file closed); the compressed flag and content version
  // stay as they are.
  void clear();

  // Replaces the archive by the one in the file: header, tree and records, checked as
  // the header comment says. The file stays open for member reads. False, the archive
  // then new and code 4 with the path's text as subject, when the file cannot be opened,
  // is no archive or fails a check (the last two with a line on qoErr).
  bool open(const QofPath& path);
  bool isOpen() const { return mFile != nullptr; }

  // The node that name names; QO_NONE when it is not in the tree.
  u32 findNode(const QofPath& name) const;
  // The node reached from the root through count names, each a child's name.
  u32 findNode(const QoSymbol* names, u32 count) const;
  // File or directory.
  bool exists(const QofPath& name) const { return findNode(name) != QO_NONE; }
  // The record of a file, or null (not in the tree, or a directory).
  const QofArchiveEntry* entry(const QofPath& name) const;

  // The member's bytes, followed in the buffer by two NUL bytes. A directory (the root
  // too) gives true and an empty buffer. False, code 0 and the buffer untouched, when
  // name is not in the tree; false, the buffer empty, with a line on qoErr when the
  // bytes cannot be read or inflated. readNode is the same for a node index.
  bool readFile(const QofPath& name, QoCbuf& out);
  bool readNode(u32 node, QoCbuf& out);

  // Appends the children of the directory name to out (flags QOF_LIST_* of
  // qof_archive_fallback.h): files, directories or both by their names; recursive, by
  // their name paths (name, '/', child...) in depth-first child order, each directory
  // before its contents. A symbol already in out is not added again. False when name
  // is not in the tree.
  bool listDirectory(const QofPath& name, QoVector<QoSymbol>& out, u32 flags) const;

  // The record's time stamp in seconds since 1970; 0 when name is not in the tree or
  // holds no file.
  u64 modificationTime(const QofPath& name) const;

  // The text of the last error with its subject, in one buffer per thread that every
  // call overwrites.
  const char* errorText() const;
  u32 errorCode() const { return mErrorCode; }
  // Records code and subject; true exactly for code 0. The reads report a missing name
  // by their result only; a caller that wants a text for it sets code 3 itself.
  bool setError(u32 code, QoSymbol subject);
  QoSymbol errorSubject() const { return mErrorSubject; }

  u32 contentVersion() const { return mContentVersion; }
  // Zero: stored; one: every member compressed.
  u8 compressed() const { return mCompressed; }
  // 3 or 4 for an archive read from a file, 4 for a new one.
  u32 format() const { return mFormat; }
  // The text of the path that open was last called with.
  QoSymbol path() const { return mPath; }
  const QofArchiveTree& tree() const { return mTree; }
  const QofArchiveEntries& entries() const { return mEntries; }

  // The writer: builds archives in memory from directories and files, saves them in
  // format 4 and extracts them. The running system only reads archives.

  // Stores data as the file name: replaces the bytes of an existing file (keeping its
  // time stamp when they are equal), or creates the missing directories and the file.
  // False with code 2 when name is a directory, code 1 when a directory on the way is a
  // file, and with a line on qoErr when a component is not a plain name.
  bool addFile(const QofPath& name, const QoCbuf& data);
  // Sets the time stamp of the file name; false when name holds no file.
  bool setModificationTime(const QofPath& name, u32 seconds);
  // Imports every file of source below name (in listing order, each read whole), then
  // every subdirectory the same way. Files that cannot be read are left out.
  void addDirectory(const QofPath& source, const QofPath& name);
  // Imports the whole tree of source at the root.
  void build(const QofPath& source);
  // The whole archive in format 4 with its CRC (see serialize), written to destination,
  // replacing the file. False when the bytes cannot be built or written.
  bool save(const QofPath& destination);
  // The bytes that save writes, replacing out's bytes. Both capacities are written as the
  // counts. Records go in node order with their data behind them: bytes held in memory
  // compressed when the archive is, bytes still in the archive file copied as they are.
  // False (a line on qoErr) when bytes in the archive file cannot be read.
  bool serialize(QoSerialObj& out);
  // Writes the tree below destination: directories as directories (destination itself
  // for the root), files with their uncompressed bytes, replacing files that are there.
  // Single failures are not reported; true.
  bool extract(const QofPath& destination);

  friend QoStream& operator<<(QoStream& stream, const QofArchive& archive);

 private:
  // The name components of a name path: a drive first and a root marker first or
  // second are skipped.
  static void nameRange(const QofPath& name, const QoSymbol*& first, u32& count);

  // Reading, each a step of open; false with the reason in why.
  bool readTables(QoSerialFile& file, const char*& why);
  bool checkTree(const QoVector<QoTreeNode>& nodes, u32 root, QoVector<u8>& reached,
                 const char*& why) const;
  bool readRecords(QoSerialFile& file, const QoVector<u8>& reached, const char*& why);
  bool refuse(const QofPath& path, const char* why);

  bool readStored(const QofArchiveEntry& record, u32 node, char* destination);
  bool inflate(u32 node, const QofArchiveEntry& record, QoCbuf& out);
  // The name path of node from the root, for messages.
  QoSymbol nodeName(u32 node) const;
  // The bytes held in memory for node, or null when they lie only in the file.
  const QoCbuf* heldBytes(u32 node) const;

  // Writing.
  bool isFileNode(u32 node) const;
  // A new node named name as the last child of parent, with an empty record.
  u32 addNode(u32 parent, QoSymbol name);
  void storeData(u32 node, const QoCbuf& data);
  // The bytes of a file as they go into a saved archive.
  bool storedBytes(u32 node, QoCbuf& out);
  void extractNode(u32 node, const QofPath& destination);

  QofArchiveTree mTree;
  QofArchiveEntries mEntries;
  // By node: the bytes that addFile stored, for the records marked held.
  QoOwnedVector<QoCbuf> mHeld;
  u32 mContentVersion = 0;
  std::unique_ptr<QoSerialFile> mFile;
  u8 mCompressed = 1;
  u32 mFormat = 4;
  u32 mErrorCode = 0;
  QoSymbol mErrorSubject;
  QoSymbol mPath;
};

// "QofArchive:\n", then one level deeper "Content Version: <v>\n" when the version is not
// 0, and "Archive is empty\n" or the tree: each node's name, then for a node without
// children " size: <stored> decomp size: <uncompressed>\n", for one with children "\n"
// and its children one level deeper.
QoStream& operator<<(QoStream& stream, const QofArchive& archive);

// -1 when path is no archive (a directory, an extension other than exactly ".frk", a
// file that cannot be opened or holds fewer than 12 bytes, another row), 0 for format
// 3, 1 for format 4 (with at least 20 bytes; *contentVersion then gets its version).
// *contentVersion, when given, is 0 otherwise.
i32 qofArchiveProbe(const QofPath& path, u32* contentVersion = nullptr);

// True when the CRC-32 of all of buffer's bytes, with bytes 16 to 19 taken as zero,
// equals the u32 stored there; false for fewer than 20 bytes. The format is not checked.
// The buffer is changed for the computation and restored.
bool qofArchiveCheckCrc(QoCbuf& buffer);

// True for a format-3 archive (it carries no CRC) and for a format-4 archive whose CRC
// matches; false for anything else, and for a file too large to hold in memory.
bool qofArchiveCheckFile(const QofPath& path);
