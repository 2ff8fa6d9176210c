#include "app/vexo_last_error.h"

#include <cstring>

#include "libs/platform/qop_error.h"
#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream_format.h"

void printLastError(const char* context) {
  int code = qopLastError();
  // Null for a code the system has no text for.
  const char* text = strerrordesc_np(code);
  qoErr << (text != nullptr ? "Error: " : "Unkown Error: ");
  if (context != nullptr) {
    qoErr << context << ", ";
  }
  qoErr << qoHex() << static_cast<u32>(code) << qoDec();
  if (text != nullptr) {
    // The system's texts carry no line break of their own here.
    qoErr << ". " << text;
  }
  qoErr << "\n";
}
