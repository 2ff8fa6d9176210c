// QoSourcePos: a position in a source text, the file and the line, as error reports
// of the DL parser begin with it.
//
//   qoErr << QoSourcePos{QoSymbol("x.dl"), 12} << "syntax error\n";   // "x.dl(12) : syntax error"
#pragma once

#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;

struct QoSourcePos {
  QoSymbol mFile;  // the invalid symbol when the text has no file
  u32 mLine;
};

// The file's text (nothing for the invalid symbol), "(", the line in decimal whatever
// the stream's base, and ") : ".
QoStream& operator<<(QoStream& stream, const QoSourcePos& position);
