// The text that a write into a fresh QoCbuf leaves there, as a std::string (zero bytes
// included), for the tests of the writers and coders.
#pragma once

#include <string>

#include "libs/runtime/qo_cbuf.h"

template <typename Write>
std::string writtenText(Write write) {
  QoCbuf out;
  write(out);
  return std::string(out.buffer(), out.cursor());
}
