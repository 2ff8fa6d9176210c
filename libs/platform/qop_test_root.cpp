/*
 * Prefixes system paths with a root from the environment; trailing slashes are cut because the
 * appended path brings its own.
 */
#include "libs/platform/qop_test_root.h"

#include <cstdlib>

std::string qopTestRoot() {
  const char* root = std::getenv("QUILLET_TEST_ROOT");
  std::string prefix = root != nullptr ? root : "";
  while (!prefix.empty() && prefix.back() == '/') {
    prefix.pop_back();
  }
  return prefix;
}

std::string qopSystemPath(const std::string& path) {
  return qopTestRoot() + path;
}
