/*
 * Writes symbols, symbol tables, character buffers, tree nodes and debug tokens to a
 * QoSerialStream and reads them back. Each reader must take its fields in exactly the order and
 * widths its writer used, since no field names or types are stored. Symbols go out as text or as
 * ids according to one shared mode; that mode is not recorded in the stream, so it must be the
 * same when reading. Readers check stored counts against the bytes left before sizing storage from
 * them, and return false on failure.
 */
#include "libs/runtime/qo_serial_forms.h"

#include <algorithm>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_serial_stream.h"
#include "libs/runtime/qou_debug_token.h"

namespace {

u8 serialTextMode = 0;

// A count of items of at least itemBytes each that the rest of the stream can hold;
// otherwise the stream is marked failed.
bool countFits(QoSerialStream& stream, u32 count, u32 itemBytes) {
  // The product is taken in 64 bits: 0x40000000 items of 4 bytes would wrap to 0 in 32 bits and
  // pass. Testing failed() first lets callers check once after several reads.
  if (stream.failed() || static_cast<u64>(count) * itemBytes > stream.remaining()) {
    stream.markFailed();
    return false;
  }
  return true;
}

// QO_NONE stands for no link; with a count of 3 the other valid links are 0, 1 and 2.
bool linkFits(u32 link, u32 count) {
  return link == QO_NONE || link < count;
}

}  // namespace

void qoSymbolSetSerialText(bool text) {
  serialTextMode = text ? 1 : 0;
}

bool qoSymbolSerialText() {
  return serialTextMode != 0;
}

void qoSerialWriteSymbol(QoSerialStream& stream, QoSymbol symbol) {
  if (serialTextMode != 0) {
    stream.write(symbol.text());
  } else {
    stream.write(symbol.id());
  }
}

void qoSerialWriteSymbol(QoSerialStream& stream, QoSymbol16 symbol) {
  if (serialTextMode != 0) {
    stream.write(symbol.text());
  } else {
    stream.write(symbol.id());
  }
}

namespace {

// Both symbol widths read alike: a text in text mode, else an id the table has handed out.
template <typename Symbol, typename Id>
bool readSymbolAs(QoSerialStream& stream, Symbol& symbol) {
  // Reset first, so a failed read leaves a default symbol, not the caller's old one.
  symbol = Symbol();
  if (serialTextMode != 0) {
    const char* text = "";
    if (!stream.read(text).failed()) {
      symbol = Symbol(text);
    }
    return !stream.failed();
  }
  Id id = 0;
  if (stream.read(id).failed()) {
    return false;
  }
  qoSymbolTableInit();
  // Only the range is checked, so an id names the same text only if this table was filled in the
  // same order as the writer's.
  if (id >= qoSymbolTablePtr->count()) {
    stream.markFailed();
    return false;
  }
  symbol = Symbol(QoSymbol(id));
  return true;
}

}  // namespace

bool qoSerialReadSymbol(QoSerialStream& stream, QoSymbol& symbol) {
  return readSymbolAs<QoSymbol, u32>(stream, symbol);
}

bool qoSerialReadSymbol(QoSerialStream& stream, QoSymbol16& symbol) {
  return readSymbolAs<QoSymbol16, u16>(stream, symbol);
}

void qoSerialWriteSymbolTable(QoSerialStream& stream, const QoSymbolTable& table) {
  u32 count = table.count();
  stream.write(count);
  for (u32 id = 0; id < count; ++id) {
    u32 length = table.length(id);
    stream.write(length).writeBytes(table.text(id), length);
  }
}

// Ids are not stored: they follow from the order of the texts. Interning must therefore give back
// the loop index, and a repeated text, which yields its earlier id, fails the read. A failure
// after the clear leaves the table partly filled.
bool qoSerialReadSymbolTable(QoSerialStream& stream, QoSymbolTable& table) {
  u32 count = 0;
  stream.read(count);
  if (!countFits(stream, count, sizeof(u32))) {
    return false;
  }
  table.clear();
  QoVector<char> text;
  for (u32 id = 0; id < count; ++id) {
    u32 length = 0;
    stream.read(length);
    if (!countFits(stream, length, 1)) {
      return false;
    }
    text.resize(length + 1);
    if (stream.readBytes(text.data(), length).failed() ||
        table.internExact(text.data(), length) != id) {
      stream.markFailed();
      return false;
    }
  }
  return true;
}

void qoSerialWriteCbuf(QoSerialStream& stream, const QoCbuf& buffer) {
  // The format state is reached through the stream slot, which has no const form.
  const QoStreamFormatState& format = const_cast<QoCbuf&>(buffer).formatState();
  u32 cursor = buffer.cursor();
  // The short form drops the line count, which is known to be -1, and stores the cursor in 16
  // bits: 65535 still fits, 65536 takes the long form.
  bool compact = cursor < 65536 && buffer.numLines() == -1;
  stream.write(static_cast<u8>(compact ? 1 : 0));
  if (compact) {
    stream.write(static_cast<u16>(cursor));
  } else {
    stream.write(cursor).write(buffer.numLines());
  }
  stream.write(format.mTabSize).write(format.mNumTabs).write(format.mFlags).write(format.mBase);
  stream.writeBytes(buffer.data(), cursor);
}

bool qoSerialReadCbuf(QoSerialStream& stream, QoCbuf& buffer) {
  u8 compact = 0;
  stream.read(compact);
  u32 cursor = 0;
  // The short form says nothing of line counting, so the buffer's own setting is kept; the long
  // form overrides it.
  bool countLines = buffer.numLines() != -1;
  if (compact != 0) {
    u16 shortCursor = 0;
    stream.read(shortCursor);
    cursor = shortCursor;
  } else {
    i32 numLines = -1;
    stream.read(cursor).read(numLines);
    countLines = numLines != -1;
  }
  QoStreamFormatState read;
  stream.read(read.mTabSize).read(read.mNumTabs).read(read.mFlags).read(read.mBase);
  if (!countFits(stream, cursor, 1)) {
    return false;
  }
  QoCbuf text(cursor);
  if (stream.readBytes(text.data(), cursor).failed()) {
    return false;
  }
  text.setLength(cursor);
  // Until this swap buffer is unchanged, so a failed read leaves it as it was.
  buffer.swap(text);
  buffer.setLineCounting(countLines);
  QoStreamFormatState& format = buffer.formatState();
  format.mTabSize = read.mTabSize;
  format.mNumTabs = read.mNumTabs;
  format.mFlags = read.mFlags;
  format.mBase = read.mBase;
  return true;
}

void qoSerialWriteTreeNodes(QoSerialStream& stream, const QoVector<QoTreeNode>& nodes) {
  stream.write(nodes.count()).write(nodes.capacity());
  for (const QoTreeNode& node : nodes) {
    for (u32 link : node.mLinks) {
      stream.write(link);
    }
  }
}

bool qoSerialReadTreeNodes(QoSerialStream& stream, QoVector<QoTreeNode>& nodes) {
  u32 count = 0;
  u32 capacity = 0;
  stream.read(count).read(capacity);
  if (count > capacity) {
    stream.markFailed();
  }
  if (!countFits(stream, count, sizeof(QoTreeNode))) {
    return false;
  }
  QoVector<QoTreeNode> read;
  read.resize(count);
  for (QoTreeNode& node : read) {
    for (u32& link : node.mLinks) {
      stream.read(link);
      if (!linkFits(link, count)) {
        stream.markFailed();
        return false;
      }
    }
  }
  if (stream.failed()) {
    return false;
  }
  // The stored capacity is only a wish, capped by the real count: 10 nodes claiming 1000 get at
  // most 20 + kTreeNodeSpare. 2ull keeps the doubling from wrapping.
  u32 room = static_cast<u32>(std::min<u64>(capacity, 2ull * count + kTreeNodeSpare));
  if (nodes.capacity() < room) {
    nodes.resize(room);
  }
  nodes = read;
  return true;
}

void qouDebugTokenSave(QoSerialStream& stream) {
  QouDebugTokenRegistry* registry = qouDebugTokenRegistry();
  // The braces fix the written width at the u32 the loader reads.
  stream.write(u32{registry->mCount});
  for (u32 i = 0; i < registry->mCount; ++i) {
    QouDebugTokenBase* token = registry->mTokens[i];
    stream.write(token->name()).write(token->isEnabled());
  }
}

bool qouDebugTokenLoad(QoSerialStream& stream) {
  u32 count = 0;
  stream.read(count);
  // Each pair takes at least an empty name's NUL and the flag.
  if (!countFits(stream, count, 2)) {
    return false;
  }
  // Tokens are matched by name, so registry order may differ. Pairs take effect as they are read;
  // a later failure does not undo them.
  for (u32 i = 0; i < count; ++i) {
    const char* name = "";
    bool enabled = false;
    if (stream.read(name).read(enabled).failed()) {
      return false;
    }
    if (enabled) {
      qouDebugTokenEnable(QoSymbol(name));
    } else {
      qouDebugTokenDisable(QoSymbol(name));
    }
  }
  return true;
}
