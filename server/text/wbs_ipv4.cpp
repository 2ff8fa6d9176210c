#include "server/text/wbs_ipv4.h"

#include <cstdio>

#include "libs/runtime/qo_stream.h"

u32 wbsParseIPv4(const char* text) {
  if (text == nullptr) {
    return 0;
  }
  for (const char* at = text; *at != 0; ++at) {
    if (*at != '.' && (*at < '0' || *at > '9')) {
      return 0;
    }
  }
  u32 address = 0;
  const char* at = text;
  while (*at != 0) {
    if (*at == '.') {
      ++at;
      continue;
    }
    u32 part = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
      part = part * 10 + static_cast<u32>(*at - '0');
      if (part > 255) {
        return 0;
      }
    }
    address = address * 256 + part;
  }
  return address;
}

QoStream& operator<<(QoStream& stream, WbsIPv4 address) {
  char text[16];
  int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address.address >> 24) & 255u,
                             (address.address >> 16) & 255u, (address.address >> 8) & 255u, address.address & 255u);
  return length > 0 ? stream << text : stream;
}
