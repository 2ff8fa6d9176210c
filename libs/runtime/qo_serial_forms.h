// Serial forms of the foundation's own types: symbols (32- and 16-bit) and the symbol
// table, QoCbuf, tree node arrays and the debug-token states. Each type is written field
// by field through a QoSerialStream, so no form depends on the width of a pointer.
//
// Symbols are written in one of two modes, a process-wide setting: by id (a u32, or a
// u16 for QoSymbol16), which is only meaningful to the process that wrote it, or by text
// (NUL-terminated, interned again when read), which the ".frk" archives use; the archive
// code switches text mode on around its reads and writes.
//
//   qoSymbolSetSerialText(true);
//   qoSerialWriteSymbol(out, name);
//   qoSymbolSetSerialText(false);
//
// Every reader checks what it takes from the stream: a count that the remaining bytes
// cannot hold, or a value that contradicts the rest, marks the stream failed and leaves
// the target as it was (or as far as it got, where noted); the readers return false
// then. Reading a failed stream reads nothing.
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_tree.h"
#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"

class QoCbuf;
class QoSerialStream;

// Text mode on (true) or off (false, the initial mode). Process-wide: one thread at a
// time writes or reads symbols in text mode.
void qoSymbolSetSerialText(bool text);
bool qoSymbolSerialText();

// Id mode: the id as u32 (u16 for QoSymbol16). Text mode: the text with its NUL.
void qoSerialWriteSymbol(QoSerialStream& stream, QoSymbol symbol);
void qoSerialWriteSymbol(QoSerialStream& stream, QoSymbol16 symbol);
// Id mode: an id that the symbol table never handed out is refused. Text mode: the text
// is interned. On failure the symbol is 0 (never set).
bool qoSerialReadSymbol(QoSerialStream& stream, QoSymbol& symbol);
bool qoSerialReadSymbol(QoSerialStream& stream, QoSymbol16& symbol);

// u32 count, then for every id from 0 upwards its u32 length and its bytes.
void qoSerialWriteSymbolTable(QoSerialStream& stream, const QoSymbolTable& table);
// Clears table and interns every text in id order, so that each text gets its id back.
// A count the stream cannot hold is refused before the table is cleared; a text that
// repeats an earlier one (so the ids would shift) stops the reading there.
bool qoSerialReadSymbolTable(QoSerialStream& stream, QoSymbolTable& table);

// u8 compact (1 when the cursor is below 65536 and lines are not counted); then a u16
// cursor, or a u32 cursor and the i32 line count; u8 tab size, u16 indentation level,
// u8 flags, u8 base; then the cursor's bytes of text.
void qoSerialWriteCbuf(QoSerialStream& stream, const QoCbuf& buffer);
// Replaces the buffer's text and those format fields. Lines are counted afterwards when
// the stream says so (or, for the compact form, when the buffer counted them before).
bool qoSerialReadCbuf(QoSerialStream& stream, QoCbuf& buffer);

// u32 count, u32 capacity, then the four links of each of the count nodes.
void qoSerialWriteTreeNodes(QoSerialStream& stream, const QoVector<QoTreeNode>& nodes);
// Replaces the nodes by those read, with room for the capacity read. Refused: a count
// above the capacity or beyond the remaining bytes, and a link that is neither none nor
// the index of one of the nodes read. A capacity far above the count (more than twice
// it plus kTreeNodeSpare) is honoured only up to that bound.
inline constexpr u32 kTreeNodeSpare = 1024;
bool qoSerialReadTreeNodes(QoSerialStream& stream, QoVector<QoTreeNode>& nodes);

// u32 count, then for each registered token in registration order its name as a text
// and its enabled flag as a bool.
void qouDebugTokenSave(QoSerialStream& stream);
// Reads the pairs and switches each token of that name on or off; tokens the stream
// does not name keep their state, names that match no token are ignored. Pairs are
// applied as they are read, up to the first that the stream cannot give whole.
bool qouDebugTokenLoad(QoSerialStream& stream);
