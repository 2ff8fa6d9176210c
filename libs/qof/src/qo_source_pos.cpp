#include "libs/qof/src/qo_source_pos.h"

#include "libs/runtime/qo_stream.h"

QoStream& operator<<(QoStream& stream, const QoSourcePos& position) {
  if (position.mFile.id() != 0) {
    stream << position.mFile;
  }
  // Formatted here so that a stream set to base 16 still shows a decimal line.
  char digits[QO_NUMBER_TEXT_MAX + 1];
  digits[qoFormatU32(digits, position.mLine, 10)] = 0;
  return stream << "(" << digits << ") : ";
}
