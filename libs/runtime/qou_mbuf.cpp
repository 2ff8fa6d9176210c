#include "libs/runtime/qou_mbuf.h"

#include <cstring>
#include <utility>

#include "libs/runtime/qo_serial_forms.h"
#include "libs/runtime/qo_serial_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

// Room for 32 records before the arrays grow.
constexpr u32 kInitialRecords = 32;

// The least a record takes in the serial form: two texts of one byte (symbols in text
// mode; four in id mode), the line, and an empty buffer's compact form.
constexpr u32 kSmallestSerialRecord = 1 + 1 + 4 + 8;

bool isTagBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

u32 countNewlines(const char* text, u32 length) {
  u32 count = 0;
  const char* end = text + length;
  while (const void* found = std::memchr(text, '\n', static_cast<size_t>(end - text))) {
    ++count;
    text = static_cast<const char*>(found) + 1;
  }
  return count;
}

// The index of the first line feed at or after from that a '[' follows, or QO_NONE.
u32 findTagLineEnd(const char* text, u32 from, u32 length) {
  while (from < length) {
    const void* found = std::memchr(text + from, '\n', length - from);
    if (found == nullptr) {
      return QO_NONE;
    }
    u32 at = static_cast<u32>(static_cast<const char*>(found) - text);
    if (at + 1 < length && text[at + 1] == '[') {
      return at;
    }
    from = at + 1;
  }
  return QO_NONE;
}

bool isIndexOrNone(u32 value, u32 count) {
  return value == QO_NONE || value < count;
}

}  // namespace

QouMbuf::QouMbuf() : mRecords(kInitialRecords) {}

QouMbuf::QouMbuf(const char* text) : QouMbuf() {
  load(text, text == nullptr ? 0 : static_cast<u32>(std::strlen(text)), QoSymbol());
}

QouMbuf::QouMbuf(const QoCbuf& text) : QouMbuf() {
  load(text, QoSymbol());
}

QouMbuf::QouMbuf(const QouMbuf& other, CopyMode mode)
    : mRecords(other.mRecords),
      mBuffers(other.mBuffers),
      mErrorText(other.mErrorText),
      mSource(other.mSource),
      mErrorLine(other.mErrorLine) {
  if (mode == kShareBuffers) {
    return;
  }
  for (std::shared_ptr<QoCbuf>& text : mBuffers) {
    if (text != nullptr) {
      text = std::make_shared<QoCbuf>(*text);
    }
  }
}

QouMbuf::~QouMbuf() = default;

QoCbuf* QouMbuf::find(QoSymbol name) const {
  u32 node = mRecords.find(name.id());
  return node == QO_NONE ? nullptr : mBuffers[node].get();
}

const QouMbufRecord* QouMbuf::record(QoSymbol name) const {
  u32 node = mRecords.find(name.id());
  return node == QO_NONE ? nullptr : &mRecords.item(node);
}

QoCbuf* QouMbuf::buffer(QoSymbol name) {
  if (QoCbuf* found = find(name)) {
    return found;
  }
  put(name, QoSymbol(), 0, std::make_shared<QoCbuf>());
  return find(name);
}

QoCbuf* QouMbuf::ownBuffer(QoSymbol name) {
  u32 node = mRecords.find(name.id());
  if (node == QO_NONE) {
    return nullptr;
  }
  std::shared_ptr<QoCbuf>& text = mBuffers[node];
  if (text.use_count() > 1) {
    text = std::make_shared<QoCbuf>(*text);
  }
  return text.get();
}

std::shared_ptr<QoCbuf> QouMbuf::sharedBuffer(QoSymbol name) const {
  u32 node = mRecords.find(name.id());
  return node == QO_NONE ? nullptr : mBuffers[node];
}

bool QouMbuf::add(const QoCbuf& text, QoSymbol name) {
  if (find(name) != nullptr) {
    return false;
  }
  put(name, QoSymbol(), 0, std::make_shared<QoCbuf>(text));
  return true;
}

bool QouMbuf::remove(QoSymbol name) {
  u32 node = mRecords.find(name.id());
  if (node == QO_NONE) {
    return false;
  }
  mBuffers[node].reset();
  mRecords.erase(node);
  return true;
}

void QouMbuf::clear() {
  mBuffers.clear();
  mRecords.clear();
}

void QouMbuf::swap(QouMbuf& other) {
  std::swap(mRecords, other.mRecords);
  mBuffers.swap(other.mBuffers);
  std::swap(mErrorText, other.mErrorText);
  std::swap(mSource, other.mSource);
  std::swap(mErrorLine, other.mErrorLine);
}

void QouMbuf::clearBuffers() {
  for (const std::shared_ptr<QoCbuf>& text : mBuffers) {
    if (text != nullptr) {
      text->clear();
    }
  }
}

void QouMbuf::put(QoSymbol name, QoSymbol file, u32 line, std::shared_ptr<QoCbuf> text) {
  remove(name);
  u32 node = mRecords.insert(QouMbufRecord{name, file, line});
  if (node == QO_NONE) {
    return;
  }
  if (mBuffers.size() <= node) {
    mBuffers.resize(node + 1);
  }
  mBuffers[node] = std::move(text);
}

u32 QouMbuf::nextNode(u32 node) const {
  const QoTreeNode* nodes = mRecords.nodes().data();
  if (nodes[node].right() != QO_NONE) {
    node = nodes[node].right();
    while (nodes[node].left() != QO_NONE) {
      node = nodes[node].left();
    }
    return node;
  }
  u32 parent = nodes[node].parent();
  while (parent != QO_NONE && nodes[parent].right() == node) {
    node = parent;
    parent = nodes[node].parent();
  }
  return parent;
}

bool QouMbuf::fail(const char* text, u32 line) {
  mErrorText = text;
  mErrorLine = line;
  return false;
}

bool QouMbuf::load(const QoCbuf& text, QoSymbol source) {
  return load(text.buffer(), text.cursor(), source);
}

bool QouMbuf::load(const char* text, u32 length, QoSymbol source) {
  mErrorText = nullptr;
  mErrorLine = 0;
  mSource = source;
  if (text == nullptr || length == 0) {
    return true;
  }
  u32 tag = 0;
  if (text[0] != '[') {
    u32 lineEnd = findTagLineEnd(text, 0, length);
    if (lineEnd == QO_NONE) {
      return true;
    }
    tag = lineEnd + 1;
  }
  u32 linesBefore = countNewlines(text, tag);
  for (;;) {
    const char* nameStart = text + tag + 1;
    const void* close = std::memchr(nameStart, ']', length - tag - 1);
    if (close == nullptr) {
      return fail(kUnfinishedTag, linesBefore);
    }
    u32 nameLength = static_cast<u32>(static_cast<const char*>(close) - nameStart);
    if (std::memchr(nameStart, '\n', nameLength) != nullptr) {
      return fail(kNewlineInTag, linesBefore);
    }
    u32 at = tag + 2 + nameLength;
    for (; at < length && text[at] != '\n'; ++at) {
      if (!isTagBlank(text[at])) {
        return fail(kGarbageAfterTag, linesBefore);
      }
    }
    if (at == length) {
      return fail(kEndOfFile, linesBefore);
    }
    // The section runs from after the tag's line feed to the next line feed that a '['
    // follows; that may be the tag's own line feed, which leaves the section empty.
    u32 tagLineEnd = at;
    u32 start = tagLineEnd + 1;
    u32 nextLineEnd = findTagLineEnd(text, tagLineEnd, length);
    u32 end = nextLineEnd == QO_NONE ? length : (nextLineEnd < start ? start : nextLineEnd);
    u32 sectionLines = countNewlines(text + start, end - start);
    put(QoSymbol(nameStart, static_cast<int>(nameLength)), source, linesBefore + 1 + sectionLines,
        std::make_shared<QoCbuf>(text + start, end - start));
    if (nextLineEnd == QO_NONE) {
      return true;
    }
    // The tag's own line feed, then the section's and the one before the next tag.
    linesBefore += nextLineEnd == tagLineEnd ? 1 : 2 + sectionLines;
    tag = nextLineEnd + 1;
  }
}

void QouMbuf::writeSections(QoStream& stream) const {
  forEach([&stream](const QouMbufRecord& record, const QoCbuf& text) {
    stream.write("\n[", 2);
    stream.write(record.name.text(), record.name.length());
    stream.write("]\n", 2);
    stream << text;
  });
}

void QouMbuf::write(QoSerialStream& stream) const {
  stream.write(mRecords.minimum()).write(mRecords.maximum());
  qoSerialWriteTreeNodes(stream, mRecords.nodes());
  const QoVector<QouMbufRecord>& items = mRecords.items();
  stream.write(items.count()).write(items.capacity());
  QoCbuf empty;
  for (u32 node = 0; node < items.count(); ++node) {
    const QouMbufRecord& item = items[node];
    qoSerialWriteSymbol(stream, item.name);
    qoSerialWriteSymbol(stream, item.file);
    stream.write(item.line);
    const QoCbuf* text = node < mBuffers.size() ? mBuffers[node].get() : nullptr;
    qoSerialWriteCbuf(stream, text == nullptr ? empty : *text);
  }
  stream.write(mRecords.freeCount()).write(mRecords.freeHead()).write(mRecords.root());
}

bool QouMbuf::read(QoSerialStream& stream) {
  u32 lowest = 0;
  u32 highest = 0;
  stream.read(lowest).read(highest);
  QoVector<QoTreeNode> nodes;
  if (stream.failed() || !qoSerialReadTreeNodes(stream, nodes)) {
    stream.markFailed();
    return false;
  }
  u32 count = 0;
  u32 capacity = 0;
  stream.read(count).read(capacity);
  if (count != nodes.count() || capacity < count ||
      static_cast<u64>(count) * kSmallestSerialRecord > stream.remaining()) {
    stream.markFailed();
    return false;
  }
  QouMbuf rebuilt;
  u32 freeNodes = 0;
  for (u32 node = 0; node < count; ++node) {
    QouMbufRecord item;
    auto text = std::make_shared<QoCbuf>();
    bool whole = qoSerialReadSymbol(stream, item.name) && qoSerialReadSymbol(stream, item.file) &&
                 !stream.read(item.line).failed() && qoSerialReadCbuf(stream, *text);
    if (!whole) {
      stream.markFailed();
      return false;
    }
    if (nodes[node].isFree()) {
      ++freeNodes;
    } else {
      rebuilt.put(item.name, item.file, item.line, std::move(text));
    }
  }
  u32 freeCount = 0;
  u32 freeHead = 0;
  u32 root = 0;
  stream.read(freeCount).read(freeHead).read(root);
  bool consistent = freeCount == freeNodes && rebuilt.count() == count - freeNodes &&
                    isIndexOrNone(freeHead, count) && isIndexOrNone(root, count) &&
                    isIndexOrNone(lowest, count) && isIndexOrNone(highest, count);
  if (stream.failed() || !consistent) {
    stream.markFailed();
    return false;
  }
  std::swap(mRecords, rebuilt.mRecords);
  mBuffers.swap(rebuilt.mBuffers);
  return true;
}

void QouMbuf::dump(QoStream& stream) const {
  stream << "QouMbuf: numBuffers: " << count() << "\n";
  forEach([&stream](const QouMbufRecord& record, const QoCbuf& text) {
    stream << "name: \"" << record.name;
    if (record.file != QoSymbol()) {
      stream << "\" fileName: \"" << record.file;
    }
    stream << "\": lineNum: " << record.line << "\n";
    stream << qoIndent() << text.buffer() << qoUnindent() << "\n";
  });
}
