/*
 * Reads errno and describes error numbers, with a fixed text for unknown ones.
 */
#include "libs/platform/qop_error.h"

#include <cerrno>
#include <cstring>

int qopLastError() {
  return errno;
}

const char* qopErrorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "Unknown error";
}
