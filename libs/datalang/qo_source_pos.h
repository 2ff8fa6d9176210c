// QoSourcePos: a place in a source text, the file's name and a line, as the DL scanner
// stamps on every token and the DL error reports print before their message.
//
//   qoErr << QoSourcePos{QoSymbol("a.dl"), 4} << "...";   // "a.dl(4) : ..."
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;

struct QoSourcePos {
  QoSymbol file;  // unset (0) when the text has no name
  u32 line;
};

// Writes the file's text (nothing for an unset or empty file), "(", the line in decimal
// whatever the stream's format, and ") : ".
QoStream& operator<<(QoStream& stream, const QoSourcePos& pos);
