/*
 * Decides by text alone, without looking at the disk, whether a name may be joined to a directory.
 * One test judges a whole parsed path and the other a single name; the join runs the path test
 * first and changes the base only when it passes.
 */
#include "libs/qof/src/qof_confined.h"

#include <cstring>

#include "libs/qof/src/qof_path.h"

namespace {

bool holdsSeparator(QoSymbol component) {
  const char* text = component.text();
  return std::strchr(text, '/') != nullptr || std::strchr(text, '\\') != nullptr;
}

}  // namespace

bool qofIsConfinedRelative(const QofPath& path) {
  const QoVector<QoSymbol>& components = path.components();
  if (!components.empty()) {
    QoSymbol first = components[0];
    if (qofIsDriveComponent(first) || first.text()[0] == '~') {
      return false;
    }
  }
  // depth counts the components below the start. "a/../b" goes 1, 0, 1 and passes; "a/../../b"
  // goes 1, 0 and fails at the second "..", even though b follows.
  u32 depth = 0;
  for (QoSymbol component : components) {
    if (component.isEmpty() || holdsSeparator(component)) {
      return false;
    }
    if (component == qofParentSymbol) {
      if (depth == 0) {
        return false;
      }
      --depth;
    } else if (component != qofDotSymbol) {
      ++depth;
    }
  }
  return true;
}

bool qofIsPlainName(const char* text) {
  if (text == nullptr || text[0] == 0 || text[0] == '~') {
    return false;
  }
  if (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) {
    return false;
  }
  for (const char* at = text; *at != 0; ++at) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would fail the test against 0x20.
    unsigned char c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c == '/' || c == '\\' || c == ':') {
      return false;
    }
  }
  return true;
}

bool qofAppendConfined(QofPath& base, const char* text) {
  QofPath relative(text);
  if (!qofIsConfinedRelative(relative)) {
    return base.setError(QOF_HERE, QOF_ERROR_BAD_PATH, QoSymbol(text));
  }
  return base.append(relative);
}
