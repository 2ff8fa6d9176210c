#include "libs/runtime/qo_printf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"

namespace {
// Formatted output beyond this (less its terminator) is cut.
constexpr u32 kPrintfBufferSize = 4096;
}  // namespace

void qoPrintf(QoStream& stream, const char* format, ...) {
  char text[kPrintfBufferSize];
  va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(text, sizeof(text), format, arguments);
  va_end(arguments);
  if (length < 0) {
    return;
  }
  // The try only makes sure that nobody holds the user lock; it is released at once.
  if (stream.isOpen() && stream.tryLock()) {
    stream.unlock();
    stream.writeText(text);
    return;
  }
  qoWriteProcessStream(&stream == &qoErr, text, static_cast<u32>(std::strlen(text)));
}
