// The writer half of QofArchive: building an archive in memory, saving it in format 4
// and extracting it. Nothing in the running system writes archives; the reader's checks
// hold for everything written here.
#include <zlib.h>

#include <cstring>
#include <memory>

#include "libs/qof/src/qof_archive.h"
#include "libs/qof/src/qof_confined.h"
#include "libs/qof/src/qof_path.h"
#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_obj.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_time.h"
#include "libs/runtime/qou_crc32.h"

namespace {

// Only the direct children of node are searched; QO_NONE tells addFile that it has to make the
// node.
u32 childNamed(const QofArchiveTree& tree, u32 node, QoSymbol name) {
  u32 child = tree.node(node).firstChild();
  while (child != QO_NONE && tree.item(child) != name) {
    child = tree.node(child).nextSibling();
  }
  return child;
}

}  // namespace

// The range test comes first because setModificationTime passes findNode's answer on without
// testing it for QO_NONE.
bool QofArchive::isFileNode(u32 node) const {
  return node < mEntries.count() && mEntries[node].isFile();
}

u32 QofArchive::addNode(u32 parent, QoSymbol name) {
  u32 node = mTree.newNode(name);
  mTree.appendChild(parent, node);
  if (mEntries.count() <= node) {
    mEntries.resize(node + 1);
  }
  mEntries[node] = QofArchiveEntry{};
  if (node < mHeld.count()) {
    mHeld.reset(node);
  }
  return node;
}

bool QofArchive::addFile(const QofPath& name, const QoCbuf& data) {
  mErrorCode = QOF_ARCHIVE_ERROR_NONE;
  const QoSymbol* names = nullptr;
  u32 count = 0;
  nameRange(name, names, count);
  // Each component is tested before the tree is touched, so a refused name leaves no half-made
  // directories behind.
  for (u32 i = 0; i < count; ++i) {
    if (!qofIsPlainName(names[i].text())) {
      qoErr << "Cannot store \"" << name.text() << "\" in archive: \"" << names[i]
            << "\" is not a plain file name\n";
      return false;
    }
  }
  u32 node = findNode(names, count);
  if (node != QO_NONE && !isFileNode(node)) {
    return setError(QOF_ARCHIVE_ERROR_DIRECTORY_IN_THE_WAY, name.symbol());
  }
  // Walks down from the root and makes the missing nodes: for "a/b/c" where only "a" exists, b and
  // c are made. If "a/b" is a file the walk stops there, and nothing has been added by then,
  // because below a newly made node there is nothing to run into.
  if (node == QO_NONE) {
    node = mTree.root();
    for (u32 i = 0; i < count; ++i) {
      u32 child = childNamed(mTree, node, names[i]);
      if (child == QO_NONE) {
        child = addNode(node, names[i]);
      } else if (isFileNode(child)) {
        return setError(QOF_ARCHIVE_ERROR_FILE_IN_THE_WAY, name.symbol());
      }
      node = child;
    }
  }
  storeData(node, data);
  return true;
}

// Equal bytes keep the record as it is, so that an unchanged file keeps its time stamp
// and its place in the archive file. A node that holds no file yet always takes the
// data, an empty file too.
void QofArchive::storeData(u32 node, const QoCbuf& data) {
  if (mEntries[node].isFile()) {
    QoCbuf present;
    if (readNode(node, present) && present.equals(data)) {
      return;
    }
  }
  QoTime now;
  now.setNow();
  mHeld.reset(node, std::make_unique<QoCbuf>(data.data(), data.cursor()));
  mEntries[node].setHeld(data.cursor(), static_cast<u32>(now.seconds()));
}

// Call this after addFile when a member must carry a given time, since storing new data stamps the
// current one.
bool QofArchive::setModificationTime(const QofPath& name, u32 seconds) {
  u32 node = findNode(name);
  if (!isFileNode(node)) {
    return false;
  }
  mEntries[node].mTimeStamp = seconds;
  return true;
}

// Members are named by their path below source with name in front: with an empty name,
// source/b/c.txt becomes b/c.txt. Only files make nodes, so a directory without files below it
// leaves no trace. A file that cannot be read is passed over.
void QofArchive::addDirectory(const QofPath& source, const QofPath& name) {
  QofPath directory(source);
  QoVector<QoSymbol> files;
  directory.listFiles(files);
  for (QoSymbol file : files) {
    QoCbuf bytes;
    if (!directory.readFile(bytes, QofPath(file))) {
      continue;
    }
    QofPath member(name);
    member.addComponent(file.text());
    addFile(member, bytes);
  }
  QoVector<QoSymbol> directories;
  directory.listDirectories(directories);
  for (QoSymbol sub : directories) {
    QofPath subSource(directory);
    QofPath subName(name);
    subName.addComponent(sub.text());
    if (subSource.append(QofPath(sub))) {
      addDirectory(subSource, subName);
    }
  }
}

void QofArchive::build(const QofPath& source) {
  addDirectory(source, qofEmptyPath);
}

bool QofArchive::storedBytes(u32 node, QoCbuf& out) {
  const QofArchiveEntry& record = mEntries[node];
  const QoCbuf* held = heldBytes(node);
  char* to = nullptr;
  if (held == nullptr) {
    out.reserve(record.mStoredSize);
    to = out.data();
    if (!readStored(record, node, to)) {
      return false;
    }
    out.setLength(record.mStoredSize);
    return true;
  }
  u32 length = held->cursor();
  if (mCompressed == 0) {
    out.write(held->data(), length);
    return true;
  }
  uLongf bound = compressBound(length);
  out.reserve(static_cast<u32>(bound));
  int code = compress(reinterpret_cast<Bytef*>(out.data()), &bound,
                      reinterpret_cast<const Bytef*>(held->data()), length);
  if (code != Z_OK) {
    qoErr << "Error compressing buffer!\n";
    std::memset(out.data(), 0, out.size());
    out.setLength(0);
    out.write(held->data(), length);
    return true;
  }
  out.setLength(static_cast<u32>(bound));
  return true;
}

bool QofArchive::serialize(QoSerialObj& out) {
  mErrorCode = QOF_ARCHIVE_ERROR_NONE;
  out.reset();
  const QoVector<QoTreeNode>& nodes = mTree.nodes();
  u32 count = nodes.count();
  out.writeBytes(qofArchiveRow4, sizeof qofArchiveRow4);
  out.write(mContentVersion).write(u32{0});
  out.write(count).write(count);
  for (const QoTreeNode& node : nodes) {
    for (u32 link : node.mLinks) {
      out.write(link);
    }
  }
  out.write(count).write(count);
  for (QoSymbol name : mTree.items()) {
    out.write(name.text());
  }
  out.write(mTree.freeCount()).write(mTree.freeHead()).write(mTree.root());
  u32 files = 0;
  for (u32 node = 0; node < mEntries.count(); ++node) {
    files += isFileNode(node) ? 1 : 0;
  }
  out.write(files).write(mCompressed);
  // The data go behind the records, so each file's stored bytes are built first.
  u32 nextOffset = out.writeSize() + files * 20;
  QoSerialObj data(u32{4096});
  for (u32 node = 0; node < mEntries.count(); ++node) {
    if (!isFileNode(node)) {
      continue;
    }
    QoCbuf stored;
    if (!storedBytes(node, stored)) {
      return false;
    }
    const QofArchiveEntry& record = mEntries[node];
    QofArchiveEntry written = record;
    written.mOffset = nextOffset;
    if (const QoCbuf* held = heldBytes(node); held != nullptr) {
      written.mStoredSize = stored.cursor();
      written.mUncompressedSize = held->cursor();
    }
    out.write(node) << written;
    data.writeBytes(stored.data(), stored.cursor());
    nextOffset += stored.cursor();
  }
  out.writeBytes(data.bytes(), data.writeSize());
  u32 crc = qouCrc32(out.bytes(), out.writeSize());
  std::memcpy(out.buffer().data() + QOF_ARCHIVE_CRC_OFFSET, &crc, sizeof crc);
  return true;
}

bool QofArchive::save(const QofPath& destination) {
  QoSerialObj bytes(u32{4096});
  // The image is complete in memory before the destination is opened, so a failure to build it
  // leaves an existing file as it was.
  if (!serialize(bytes)) {
    return false;
  }
  QofPath target(destination);
  if (!target.writeFile(bytes.buffer())) {
    qoErr << "Error writing archive \"" << target.text() << "\": " << target.errorText() << "\n";
    return false;
  }
  return true;
}

void QofArchive::extractNode(u32 node, const QofPath& destination) {
  QofPath target(destination);
  if (isFileNode(node)) {
    QoCbuf bytes;
    if (readNode(node, bytes)) {
      target.writeFile(bytes);
    }
    return;
  }
  // The directory has to be there before its children are written into it; the walk goes on if it
  // already exists.
  target.createDirectory();
  for (u32 child = mTree.node(node).firstChild(); child != QO_NONE;
       child = mTree.node(child).nextSibling()) {
    QofPath childTarget(destination);
    // Names are plain when read and when added; the confined join keeps even a tree
    // built some other way below the destination.
    if (qofAppendConfined(childTarget, mTree.item(child).text())) {
      extractNode(child, childTarget);
    }
  }
}

bool QofArchive::extract(const QofPath& destination) {
  extractNode(mTree.root(), destination);
  return true;
}
