#include "libs/qof/src/qof_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "libs/platform/qop_full_io.h"
#include "libs/qof/src/posix/qof_pathos.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_forms.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"
#include "libs/runtime/qou_crc32.h"
#include "libs/runtime/qou_file_name.h"

namespace {

// errorText indexes this table with the error code, so the order of the list has to match the
// values of the codes.
constexpr const char* kErrorTexts[] = {
#define QOF_ARCHIVE_ERROR_TEXT(name, text) text,
    QOF_ARCHIVE_ERRORS(QOF_ARCHIVE_ERROR_TEXT)
#undef QOF_ARCHIVE_ERROR_TEXT
};
constexpr u32 kErrorCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);

// Bytes of one file record: node, time stamp, offset, stored size, uncompressed size.
constexpr u32 kRecordSize = 20;

// The output of a read that gives nothing: no text, every byte that held text zero,
// and two NULs at the start even when the buffer was shortened with setLength and still
// holds its old text behind the cursor.
void emptyOutput(QoCbuf& out, u32 written = 0) {
  u32 dirty = out.cursor() > written ? out.cursor() : written;
  out.reserve(0);
  std::memset(out.data(), 0, dirty > 2 ? dirty : 2);
  out.setLength(0);
}

// Room for n bytes at the start of out, with zero bytes behind them up to the old text's
// end and at least two NULs (the DL parser needs two behind its input). The caller
// fills the n bytes and then sets the length.
char* prepareOutput(QoCbuf& out, u32 n) {
  u32 old = out.cursor();
  out.reserve(n);
  char* data = out.data();
  // An old text of 100 bytes and a new one of 40 give end = 102, so bytes 40 to 101 are zeroed and
  // nothing of the old text shows behind the new one.
  u32 end = (old > n ? old : n) + 2;
  if (end > out.size()) {
    end = out.size();
  }
  std::memset(data + n, 0, end - n);
  return data;
}

// zlib's reason for a failed inflate, as the diagnostic line ends.
void writeInflateError(int code) {
  qoErr << "Error decompressing file: ";
  switch (code) {
    case Z_BUF_ERROR:
      qoErr << "destination buffer too small\n";
      return;
    case Z_MEM_ERROR:
      qoErr << "out of memory\n";
      return;
    case Z_DATA_ERROR:
      qoErr << "data is corrupted\n";
      return;
    default:
      qoErr << "unexpected error " << static_cast<i32>(code) << "\n";
  }
}

// The additions of one listing: each symbol once, whatever out held before. Small
// outputs are searched; larger ones get an open-addressing set of symbol ids.
class UniqueAdder {
 public:
  // Keeps a reference, so the vector must outlive the adder, and only add may change it meanwhile:
  // the set is filled from it once.
  explicit UniqueAdder(QoVector<QoSymbol>& out) : mOut(out) {}

  void add(QoSymbol symbol) {
    if (mOut.count() < kLinearLimit) {
      mOut.pushUnique(symbol);
      return;
    }
    // The first add that finds 32 or more symbols in the output puts all of them in the set,
    // including those the caller had there before.
    if (mSlots.empty()) {
      for (QoSymbol held : mOut) {
        insert(held.id());
      }
    }
    if (insert(symbol.id())) {
      mOut.push_back(symbol);
    }
  }

 private:
  static constexpr u32 kLinearLimit = 32;

  // False when id was there already.
  bool insert(u32 id) {
    // Keeps the table at most half full, which also guarantees the empty slot that ends the probe
    // loop below. With 128 slots the 65th id gives 65 * 2 = 130 and the table grows to 256; with
    // no slots yet, 2 > 0 makes the first 128.
    if ((mUsed + 1) * 2 > mSlots.count()) {
      grow();
    }
    // The mask replaces a division only because the slot count is a power of two: 128, then
    // doubled. The multiplier is odd, so ids that differ in their low bits start at different
    // slots.
    u32 mask = mSlots.count() - 1;
    for (u32 at = (id * 0x9E3779B1u) & mask;; at = (at + 1) & mask) {
      if (mSlots[at] == id) {
        return false;
      }
      if (mSlots[at] == 0) {
        mSlots[at] = id;
        ++mUsed;
        return true;
      }
    }
  }

  // Id 0 (the invalid symbol) marks an empty slot; no listed name is the invalid symbol.
  void grow() {
    // The ids are inserted anew because a slot depends on the mask, which changes with the size.
    // The doubled table has room for all of them, so insert does not call grow again from here.
    QoVector<u32> old = mSlots;
    u32 size = mSlots.count() == 0 ? 128 : mSlots.count() * 2;
    mSlots.resize(size);
    std::memset(mSlots.data(), 0, size * sizeof(u32));
    mUsed = 0;
    for (u32 id : old) {
      if (id != 0) {
        insert(id);
      }
    }
  }

  QoVector<QoSymbol>& mOut;
  QoVector<u32> mSlots;
  u32 mUsed = 0;
};

}  // namespace

// Drops a leading drive and root, so an absolute path and a relative one find the same member:
// drive, root, "a", "b" gives a pointer to "a" and count 2. The pointer leads into the path's own
// components and is good only while name lives unchanged.
void QofArchive::nameRange(const QofPath& name, const QoSymbol*& first, u32& count) {
  const QoVector<QoSymbol>& components = name.components();
  u32 skip = 0;
  if (skip < components.count() && qofIsDriveComponent(components[skip])) {
    ++skip;
  }
  if (skip < components.count() && components[skip] == qofRootSymbol) {
    ++skip;
  }
  first = components.data() + skip;
  count = components.count() - skip;
}

// Overwrites the record without freeing mData, unlike clear, so it must not be used on a record
// that owns data.
void qofArchiveEntryInit(QofArchiveEntry* entry) {
  *entry = QofArchiveEntry{};
}

void QofArchiveEntry::setHeld(u32 length, u32 timeStamp) {
  mTimeStamp = timeStamp;
  mOffset = 0;
  mStoredSize = length;
  mUncompressedSize = length;
  mFlags = (mFlags & ~kInFile) | kHeld;
}

// Writes 16 of a record's 20 bytes; the node number in front of them is not part of this form. The
// field order must stay the same as in operator>>.
QoSerialStream& operator<<(QoSerialStream& stream, const QofArchiveEntry& entry) {
  return stream.write(entry.mTimeStamp)
      .write(entry.mOffset)
      .write(entry.mStoredSize)
      .write(entry.mUncompressedSize);
}

QoSerialStream& operator>>(QoSerialStream& stream, QofArchiveEntry& entry) {
  return stream.read(entry.mTimeStamp)
      .read(entry.mOffset)
      .read(entry.mStoredSize)
      .read(entry.mUncompressedSize);
}

// Installs the tables as given, without checks; readTables calls it only after the tree, the free
// list and the names have passed.
void QofArchiveTree::assign(const QoVector<QoTreeNode>& nodes, const QoVector<QoSymbol>& names,
                            u32 freeCount, u32 freeHead, u32 root) {
  mNodes = nodes;
  mItems = names;
  mFreeCount = freeCount;
  mFreeHead = freeHead;
  mRoot = root;
}

QofArchive::QofArchive(u8 compressed, u32 contentVersion)
    : mContentVersion(contentVersion), mCompressed(compressed != 0 ? 1 : 0) {
  clear();
}

QofArchive::~QofArchive() = default;

void QofArchive::clear() {
  mHeld.clear();
  mFile.reset();
  mTree.clear();
  mTree.setRoot(mTree.newNode(QoSymbol(".")));
  mEntries.clear();
  mEntries.resize(1);
  mFormat = 4;
  mErrorCode = 0;
  mErrorSubject = QoSymbol();
}

// Gives true only for code 0, so a failing call can return its result directly.
bool QofArchive::setError(u32 code, QoSymbol subject) {
  mErrorCode = code;
  mErrorSubject = subject;
  return code == 0;
}

const char* QofArchive::errorText() const {
  // One buffer per thread serves all archives: the returned text lasts until the next call on the
  // same thread.
  thread_local QoCbuf text;
  text.clear();
  if (mErrorCode >= kErrorCount) {
    text << "Invalid Error Code";
  } else if (mErrorCode == QOF_ARCHIVE_ERROR_NONE) {
    text << kErrorTexts[0];
  } else {
    text << kErrorTexts[mErrorCode] << mErrorSubject;
  }
  return text.buffer();
}

bool QofArchive::refuse(const QofPath& path, const char* why) {
  qoErr << "Archive \"" << path.text() << "\" is not valid: " << why << "\n";
  return setError(QOF_ARCHIVE_ERROR_OPEN_FAILED, mPath);
}

bool QofArchive::open(const QofPath& path) {
  u8 compressed = mCompressed;
  clear();
  mPath = path.symbol();
  auto file = std::make_unique<QoSerialFile>(path, true);
  if (!file->isOpen()) {
    return setError(QOF_ARCHIVE_ERROR_OPEN_FAILED, mPath);
  }
  u8 row[12];
  file->readBytes(row, sizeof row);
  bool format3 = std::memcmp(row, qofArchiveRow3, sizeof row) == 0;
  bool format4 = std::memcmp(row, qofArchiveRow4, sizeof row) == 0;
  const char* why = nullptr;
  u32 version = 0;
  u32 storedCrc = 0;
  if (file->failed() || (!format3 && !format4)) {
    why = "not an archive";
  } else if (format4 && file->read(version).read(storedCrc).failed()) {
    why = "truncated header";
  } else if (readTables(*file, why)) {
    mFile = std::move(file);
    mFormat = format4 ? 4 : 3;
    mContentVersion = version;
    return true;
  }
  file.reset();
  clear();
  mCompressed = compressed;
  return refuse(path, why);
}

bool QofArchive::readTables(QoSerialFile& file, const char*& why) {
  QoVector<QoTreeNode> nodes;
  if (!qoSerialReadTreeNodes(file, nodes) || nodes.empty()) {
    why = "bad node table";
    return false;
  }
  u32 count = nodes.count();
  u32 nameCount = 0;
  u32 nameCapacity = 0;
  if (file.read(nameCount).read(nameCapacity).failed() || nameCount != count) {
    why = "the name count differs from the node count";
    return false;
  }
  // Names are checked once the tree says which nodes are in use; until then only their
  // length, so that no long garbage is read or interned.
  QoVector<QoSymbol> names;
  names.resize(count);
  file.setTextLimit(kMaxNameLength);
  for (QoSymbol& name : names) {
    const char* text = "";
    file.read(text);
    if (file.failed()) {
      why = std::strlen(text) > kMaxNameLength ? "a name is too long" : "truncated name table";
      return false;
    }
    name = QoSymbol(text);
  }
  u32 freeCount = 0;
  u32 freeHead = QO_NONE;
  u32 root = QO_NONE;
  if (file.read(freeCount).read(freeHead).read(root).failed()) {
    why = "truncated tree";
    return false;
  }
  if (root >= count || nodes[root].parent() != QO_NONE || nodes[root].nextSibling() != QO_NONE ||
      nodes[root].previousSibling() != QO_NONE) {
    why = "bad root node";
    return false;
  }
  // 0: not reached, 1: in the tree, 2: on the free list.
  QoVector<u8> reached;
  reached.resize(count);
  std::memset(reached.data(), 0, count);
  if (!checkTree(nodes, root, reached, why)) {
    return false;
  }
  if (freeCount > count || (freeCount == 0) != (freeHead == QO_NONE)) {
    why = "bad free list";
    return false;
  }
  u32 at = freeHead;
  for (u32 i = 0; i < freeCount; ++i) {
    if (at >= count || reached[at] != 0 || !nodes[at].isFree()) {
      why = "bad free list";
      return false;
    }
    reached[at] = 2;
    at = nodes[at].nextFree();
  }
  if (at != QO_NONE) {
    why = "bad free list";
    return false;
  }
  for (u32 node = 0; node < count; ++node) {
    if (node != root && reached[node] == 1 && !qofIsPlainName(names[node].text())) {
      why = "a name is not a plain file name";
      return false;
    }
  }
  mTree.assign(nodes, names, freeCount, freeHead, root);
  if (!readRecords(file, reached, why)) {
    clear();
    return false;
  }
  return true;
}

// One walk from the root over first-child and next-sibling links: every node is reached
// at most once, with its parent and previous-sibling links matching the walk, and no
// deeper than kMaxDepth. Then no lookup, listing or dump can loop.
bool QofArchive::checkTree(const QoVector<QoTreeNode>& nodes, u32 root, QoVector<u8>& reached,
                           const char*& why) const {
  struct Pending {
    u32 node;
    u32 depth;
  };
  // An explicit stack keeps the walk itself from recursing on data that is not yet checked.
  QoVector<Pending> pending;
  pending.push_back({root, 0});
  reached[root] = 1;
  while (!pending.empty()) {
    Pending top = pending.back();
    pending.resize(pending.count() - 1);
    u32 previous = QO_NONE;
    for (u32 child = nodes[top.node].firstChild(); child != QO_NONE;
         child = nodes[child].nextSibling()) {
      if (reached[child] != 0) {
        why = "the tree has a cycle or a shared node";
        return false;
      }
      if (nodes[child].parent() != top.node || nodes[child].previousSibling() != previous) {
        why = "the tree's links disagree";
        return false;
      }
      // The root has depth 0 and its children 1. The limit also bounds the recursion of
      // listDirectory and dumpNode, which go one call deeper per level.
      if (top.depth + 1 > kMaxDepth) {
        why = "the tree is too deep";
        return false;
      }
      reached[child] = 1;
      pending.push_back({child, top.depth + 1});
      previous = child;
    }
  }
  return true;
}

bool QofArchive::readRecords(QoSerialFile& file, const QoVector<u8>& reached, const char*& why) {
  u32 recordCount = 0;
  u8 compressed = 0;
  if (file.read(recordCount).read(compressed).failed()) {
    why = "truncated record table";
    return false;
  }
  // Refuses an impossible count before the loop starts. The product is 64-bit because 300,000,000
  // records of 20 bytes would already overflow 32 bits.
  if (static_cast<u64>(recordCount) * kRecordSize > file.remaining()) {
    why = "more file records than the file holds";
    return false;
  }
  u64 fileSize = file.size();
  for (u32 i = 0; i < recordCount; ++i) {
    u32 node = QO_NONE;
    QofArchiveEntry record;
    file.read(node) >> record;
    if (file.failed()) {
      why = "truncated record table";
      return false;
    }
    // Only a reached node without children, other than the root, can be a file; listDirectory
    // depends on this when it does not descend into files.
    if (node >= reached.count() || reached[node] != 1 || node == mTree.root() ||
        mTree.node(node).firstChild() != QO_NONE) {
      why = "a file record does not name a file node";
      return false;
    }
    // These limits bound the memory that readNode and inflate later reserve from the recorded
    // sizes. The ratio applies only to compressed archives.
    if (record.mStoredSize > kMaxMemberSize || record.mUncompressedSize > kMaxMemberSize ||
        (compressed != 0 &&
         record.mUncompressedSize > static_cast<u64>(record.mStoredSize) * kMaxInflateRatio)) {
      why = "a file claims too large a size";
      return false;
    }
    // In 32 bits an offset of 4294967290 plus 10 bytes would wrap to 4 and pass; the 64-bit sum
    // does not.
    if (static_cast<u64>(record.mOffset) + record.mStoredSize > fileSize) {
      why = "a file's data lie beyond the end of the archive";
      return false;
    }
    // Grows only as far as the highest node with a record, so mEntries can be shorter than the
    // node table. Code that indexes it by node must test the count first.
    if (mEntries.count() <= node) {
      mEntries.resize(node + 1);
    }
    if (mEntries[node].inFile()) {
      why = "two file records for one node";
      return false;
    }
    record.mFlags = QofArchiveEntry::kInFile;
    mEntries[node] = record;
  }
  // Set only after all records have passed, so a refused table does not change the mark.
  mCompressed = compressed != 0 ? 1 : 0;
  return true;
}

// Goes down one level per name, searching the siblings in order and comparing symbols. No names at
// all give the root; a missing name at any level gives QO_NONE.
u32 QofArchive::findNode(const QoSymbol* names, u32 count) const {
  u32 node = mTree.root();
  for (u32 i = 0; i < count && node != QO_NONE; ++i) {
    u32 child = mTree.node(node).firstChild();
    while (child != QO_NONE && mTree.item(child) != names[i]) {
      child = mTree.node(child).nextSibling();
    }
    node = child;
  }
  return node;
}

u32 QofArchive::findNode(const QofPath& name) const {
  const QoSymbol* first = nullptr;
  u32 count = 0;
  nameRange(name, first, count);
  return findNode(first, count);
}

const QofArchiveEntry* QofArchive::entry(const QofPath& name) const {
  u32 node = findNode(name);
  // The range test also catches QO_NONE, the result for a missing name. A directory gives null
  // too.
  if (node >= mEntries.count() || !mEntries[node].isFile()) {
    return nullptr;
  }
  return &mEntries[node];
}

// Gives 0 for a missing name or a directory, which a caller cannot tell from a file stamped 0.
u64 QofArchive::modificationTime(const QofPath& name) const {
  const QofArchiveEntry* record = entry(name);
  return record == nullptr ? 0 : record->mTimeStamp;
}

QoSymbol QofArchive::nodeName(u32 node) const {
  QoVector<QoSymbol> names;
  // Climbs from the node to the root, so the names come in reverse: "c", "b", "a" is then joined
  // as a/b/c. The root itself adds nothing.
  for (u32 at = node; at != mTree.root() && at != QO_NONE; at = mTree.node(at).parent()) {
    names.push_back(mTree.item(at));
  }
  QofPath path;
  for (u32 i = names.count(); i > 0; --i) {
    path.addComponent(names[i - 1].text());
  }
  return path.symbol();
}

// A missing name gives false with out untouched, and no error code is set for it.
bool QofArchive::readFile(const QofPath& name, QoCbuf& out) {
  mErrorCode = QOF_ARCHIVE_ERROR_NONE;
  u32 node = findNode(name);
  return node != QO_NONE && readNode(node, out);
}

bool QofArchive::readNode(u32 node, QoCbuf& out) {
  if (node >= mEntries.count() || !mEntries[node].isFile()) {
    emptyOutput(out);
    return node < mTree.nodes().count();
  }
  const QofArchiveEntry& record = mEntries[node];
  if (const QoCbuf* held = heldBytes(node); held != nullptr) {
    u32 length = held->cursor();
    std::memcpy(prepareOutput(out, length), held->data(), length);
    out.setLength(length);
    return true;
  }
  if (mCompressed != 0) {
    return inflate(node, record, out);
  }
  char* to = prepareOutput(out, record.mStoredSize);
  if (!readStored(record, node, to)) {
    emptyOutput(out, record.mStoredSize);
    return false;
  }
  out.setLength(record.mStoredSize);
  return true;
}

const QoCbuf* QofArchive::heldBytes(u32 node) const {
  return node < mEntries.count() && mEntries[node].held() ? mHeld[node] : nullptr;
}

bool QofArchive::readStored(const QofArchiveEntry& record, u32 node, char* destination) {
  if (mFile != nullptr) {
    // A failure left by an earlier read would otherwise make this one fail as well. Reads share
    // one file position, so two of them on the same archive must not overlap.
    mFile->clearFailure();
    mFile->seek(record.mOffset);
    if (!mFile->readBytes(destination, record.mStoredSize).failed()) {
      return true;
    }
  }
  qoErr << "Error reading \"" << nodeName(node) << "\" from archive \"" << mPath << "\"\n";
  return false;
}

bool QofArchive::inflate(u32 node, const QofArchiveEntry& record, QoCbuf& out) {
  QoVector<u8> stored;
  stored.resize(record.mStoredSize);
  if (!readStored(record, node, reinterpret_cast<char*>(stored.data()))) {
    emptyOutput(out);
    return false;
  }
  u32 length = record.mUncompressedSize;
  char* to = prepareOutput(out, length);
  // On entry this is the room in the output, on return the number of bytes produced. A stream that
  // needs more room ends in Z_BUF_ERROR; one that yields 480 bytes where 500 are recorded returns
  // Z_OK and is turned into a data error below.
  uLongf inflated = length;
  int code = uncompress(reinterpret_cast<Bytef*>(to), &inflated, stored.data(), record.mStoredSize);
  if (code == Z_OK && inflated != length) {
    code = Z_DATA_ERROR;
  }
  if (code != Z_OK) {
    writeInflateError(code);
    emptyOutput(out, length);
    return false;
  }
  out.setLength(length);
  return true;
}

// Adds to out without clearing it. Plain listings give bare child names, recursive ones give paths
// that begin with name as the caller wrote it. Naming a file succeeds and adds nothing.
bool QofArchive::listDirectory(const QofPath& name, QoVector<QoSymbol>& out, u32 flags) const {
  u32 node = findNode(name);
  if (node == QO_NONE) {
    return false;
  }
  UniqueAdder adder(out);
  struct Walk {
    const QofArchive& archive;
    UniqueAdder& adder;
    u32 flags;

    void list(u32 node, const QofPath& name) const {
      const QofArchiveTree& tree = archive.mTree;
      bool recursive = (flags & QOF_LIST_RECURSIVE) != 0;
      for (u32 child = tree.node(node).firstChild(); child != QO_NONE;
           child = tree.node(child).nextSibling()) {
        // Whatever has no file record counts as a directory, even with no children.
        bool file = child < archive.mEntries.count() && archive.mEntries[child].isFile();
        u32 wanted = file ? QOF_LIST_FILES : QOF_LIST_DIRECTORIES;
        if (!recursive) {
          if ((flags & wanted) != 0) {
            adder.add(tree.item(child));
          }
          continue;
        }
        QofPath childName(name);
        childName.addComponent(tree.item(child).text());
        if ((flags & wanted) != 0) {
          adder.add(childName.symbol());
        }
        // Descends whether or not directories were asked for, so a recursive listing of files
        // alone still finds the nested ones.
        if (!file) {
          list(child, childName);
        }
      }
    }
  };
  Walk{*this, adder, flags}.list(node, name);
  return true;
}

namespace {

void dumpNode(QoStream& stream, const QofArchive& archive, u32 node) {
  const QofArchiveTree& tree = archive.tree();
  stream << tree.item(node);
  u32 child = tree.node(node).firstChild();
  if (child == QO_NONE) {
    // A childless node can lie beyond the records or be an empty directory; without a record it is
    // shown with sizes of 0.
    bool recorded = node < archive.entries().count();
    u32 stored = recorded ? archive.entries()[node].mStoredSize : 0;
    u32 uncompressed = recorded ? archive.entries()[node].mUncompressedSize : 0;
    stream << " size: " << stored << " decomp size: " << uncompressed << "\n";
    return;
  }
  stream << "\n" << qoIndent();
  for (; child != QO_NONE; child = tree.node(child).nextSibling()) {
    dumpNode(stream, archive, child);
  }
  stream << qoUnindent();
}

}  // namespace

QoStream& operator<<(QoStream& stream, const QofArchive& archive) {
  QoStreamFormatState saved;
  stream << qoSaveFormat(saved) << "QofArchive:\n" << qoIndent();
  if (archive.contentVersion() != 0) {
    stream << "Content Version: " << archive.contentVersion() << "\n";
  }
  // One live node means that only the root is there.
  if (archive.tree().liveCount() == 1) {
    stream << "Archive is empty\n";
  } else {
    dumpNode(stream, archive, archive.tree().root());
  }
  return stream << qoRestoreFormat(saved);
}

i32 qofArchiveProbe(const QofPath& path, u32* contentVersion) {
  if (contentVersion != nullptr) {
    *contentVersion = 0;
  }
  if (path.isEmpty() || qouExtension(path.components().back()) != QoSymbol(".frk")) {
    return -1;
  }
  // A directory, a FIFO or a device is no archive (and a FIFO would hold the open).
  int fd = qofOpenRegular(path.text(), false);
  if (fd < 0) {
    return -1;
  }
  u8 header[QOF_ARCHIVE_HEADER4];
  size_t got = 0;
  qopPreadAll(fd, header, sizeof header, 0, got);
  qofClose(fd);
  if (got >= 12 && std::memcmp(header, qofArchiveRow3, 12) == 0) {
    return 0;
  }
  if (got < QOF_ARCHIVE_HEADER4 || std::memcmp(header, qofArchiveRow4, 12) != 0) {
    return -1;
  }
  if (contentVersion != nullptr) {
    std::memcpy(contentVersion, header + 12, sizeof(u32));
  }
  return 1;
}

bool qofArchiveCheckCrc(QoCbuf& buffer) {
  if (buffer.cursor() < QOF_ARCHIVE_HEADER4) {
    return false;
  }
  u8* bytes = reinterpret_cast<u8*>(buffer.data());
  u32 stored;
  std::memcpy(&stored, bytes + QOF_ARCHIVE_CRC_OFFSET, sizeof stored);
  // The checksum is computed with its own field set to zero, and the field is put back afterwards.
  // The buffer ends unchanged but is written to meanwhile, so nothing else may read it during the
  // call.
  std::memset(bytes + QOF_ARCHIVE_CRC_OFFSET, 0, sizeof stored);
  u32 computed = qouCrc32(bytes, buffer.cursor());
  std::memcpy(bytes + QOF_ARCHIVE_CRC_OFFSET, &stored, sizeof stored);
  return computed == stored;
}

// A text buffer holds less than 2 GiB; a larger file cannot be checked in one piece.
constexpr u64 kLargestCheckedFile = (1ull << 31) - 4096;

bool qofArchiveCheckFile(const QofPath& path) {
  i32 format = qofArchiveProbe(path);
  // Format 3 carries no checksum and passes on its header alone; a file that is no archive fails.
  if (format <= 0) {
    return format == 0;
  }
  struct stat info;
  if (stat(path.text(), &info) != 0 || static_cast<u64>(info.st_size) > kLargestCheckedFile) {
    return false;
  }
  QofPath file(path);
  QoCbuf bytes;
  return file.readFile(bytes) && qofArchiveCheckCrc(bytes);
}
