#include "libs/runtime/qou_file_name.h"

#include <cstring>

namespace {

// Offset of the first byte after the last separator of text (0 when there is none).
u32 baseStart(const char* text, u32 length) {
  for (u32 i = length; i > 0; --i) {
    if (text[i - 1] == '/' || text[i - 1] == '\\') {
      return i;
    }
  }
  return 0;
}

// Offset of the last '.' at or after from, or length when there is none.
u32 lastDot(const char* text, u32 from, u32 length) {
  for (u32 i = length; i > from; --i) {
    if (text[i - 1] == '.') {
      return i - 1;
    }
  }
  return length;
}

QoSymbol slice(const char* text, u32 begin, u32 end) {
  return QoSymbol(text + begin, static_cast<int>(end - begin));
}

}  // namespace

QoSymbol qouDirName(QoSymbol path) {
  const char* text = path.text();
  u32 start = baseStart(text, path.length());
  return slice(text, 0, start == 0 ? 0 : start - 1);
}

QoSymbol qouBaseName(QoSymbol path) {
  const char* text = path.text();
  u32 length = path.length();
  return slice(text, baseStart(text, length), length);
}

QoSymbol qouStemName(QoSymbol path) {
  const char* text = path.text();
  u32 length = path.length();
  u32 start = baseStart(text, length);
  return slice(text, start, lastDot(text, start, length));
}

QoSymbol qouExtension(QoSymbol path) {
  const char* text = path.text();
  u32 length = path.length();
  return slice(text, lastDot(text, baseStart(text, length), length), length);
}

bool qouHasExtension(QoSymbol path, const char* extension) {
  const char* text = path.text();
  u32 length = path.length();
  u32 dot = lastDot(text, baseStart(text, length), length);
  size_t size = length - dot;
  return std::strlen(extension) == size && std::memcmp(text + dot, extension, size) == 0;
}
