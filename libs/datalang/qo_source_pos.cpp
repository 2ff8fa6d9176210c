/*
 * Builds the position prefix of a message, converting the line number outside the stream.
 */
#include "libs/datalang/qo_source_pos.h"

#include <charconv>

#include "libs/runtime/qo_stream.h"

QoStream& operator<<(QoStream& stream, const QoSourcePos& pos) {
  // A u32 has at most ten digits, which leaves room for the terminator that to_chars does not
  // write.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof(digits) - 1, pos.line).ptr;
  *end = '\0';
  if (pos.file.id() != 0) {
    stream << pos.file;
  }
  return stream << "(" << digits << ") : ";
}
