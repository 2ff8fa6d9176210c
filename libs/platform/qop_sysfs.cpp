#include "libs/platform/qop_sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "libs/platform/qop_full_io.h"
#include "libs/platform/qop_test_root.h"

namespace {

// sysfs attributes are one short line; longer files are cut here.
constexpr size_t kAttributeMax = 4096;

// Parses text[begin, end); an empty range fails, and number is written only on success.
bool parseNumber(const std::string& text, size_t begin, size_t end, u32& number) {
  if (begin == end) {
    return false;
  }
  u64 value = 0;
  for (size_t at = begin; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') {
      return false;
    }
    value = value * 10 + static_cast<u32>(text[at] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
    if (value > 0xFFFFFFFFull) {
      return false;
    }
  }
  number = static_cast<u32>(value);
  return true;
}

}  // namespace

bool qopReadAttribute(const std::string& directory, const char* name, std::string& value) {
  std::string path = directory + "/" + name;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char buffer[kAttributeMax];
  size_t length = 0;
  bool ok = qopReadAll(fd, buffer, sizeof buffer, length);
  int error = errno;
  close(fd);
  if (!ok) {
    errno = error;
    return false;
  }
  while (length > 0 && static_cast<unsigned char>(buffer[length - 1]) <= ' ') {
    --length;
  }
  value.assign(buffer, static_cast<size_t>(length));
  return true;
}

bool qopHasAttribute(const std::string& directory, const char* name) {
  std::string path = directory + "/" + name;
  return access(path.c_str(), F_OK) == 0;
}

bool qopRealPath(const std::string& path, std::string& real) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    return false;
  }
  real = resolved;
  std::free(resolved);
  return true;
}

std::string qopBaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string qopParentDirectory(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool qopParseDecimal(const std::string& text, u32& number) {
  return parseNumber(text, 0, text.size(), number);
}

// Splits at the first colon, so "8:17:1" fails on the colon left in "17:1". major may already be
// written when minor fails.
bool qopParseDeviceNumbers(const std::string& text, u32& major, u32& minor) {
  size_t colon = text.find(':');
  return colon != std::string::npos && parseNumber(text, 0, colon, major) &&
         parseNumber(text, colon + 1, text.size(), minor);
}

bool qopBlockNode(u32 major, u32 minor, std::string& node) {
  std::string link = qopSystemPath("/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  return qopRealPath(link, node);
}

std::string qopWholeDisk(const std::string& node) {
  return qopHasAttribute(node, "partition") ? qopParentDirectory(node) : node;
}
