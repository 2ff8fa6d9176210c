#include "server/text/wbs_html_entity.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "server/text/wbs_name_index.h"

namespace {

constexpr const char* kEntityNames[] = {
#define WBS_ENTITY_NAME(name, byte) #name,
    WBS_HTML_ENTITIES(WBS_ENTITY_NAME)
#undef WBS_ENTITY_NAME
};

constexpr u8 kEntityBytes[] = {
#define WBS_ENTITY_BYTE(name, byte) byte,
    WBS_HTML_ENTITIES(WBS_ENTITY_BYTE)
#undef WBS_ENTITY_BYTE
};

constexpr u32 kEntityCount = sizeof kEntityNames / sizeof kEntityNames[0];
static_assert(kEntityCount == 101);

// The longest entity name that decoding looks up.
constexpr u32 kMaxNameLength = 9;

const WbsNameIndex& entityIndex() {
  static const WbsNameIndex index(kEntityNames, kEntityCount);
  return index;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// "#" and two or three digits and ';' at text; the value (0 for none) and its length.
u32 numericEntity(const char* text, u32* length) {
  if (text[0] != '#') {
    return 0;
  }
  u32 digits = 0;
  u32 value = 0;
  while (digits < 3 && isDigit(text[1 + digits])) {
    value = value * 10 + static_cast<u32>(text[1 + digits] - '0');
    ++digits;
  }
  if (digits < 2 || text[1 + digits] != ';' || value > 255) {
    return 0;
  }
  *length = digits + 2;
  return value;
}

// A table name and ';' at text; the byte (0 for none) and its length.
u32 namedEntity(const char* text, u32* length) {
  char name[kMaxNameLength + 1];
  u32 count = 0;
  while (count <= kMaxNameLength && text[count] != 0 && text[count] != ';') {
    if (count < kMaxNameLength) {
      name[count] = text[count];
    }
    ++count;
  }
  if (count == 0 || count > kMaxNameLength || text[count] != ';') {
    return 0;
  }
  name[count] = 0;
  u16 at = entityIndex().lookup(name);
  if (at == WbsNameIndex::kNotFound) {
    return 0;
  }
  *length = count + 1;
  return kEntityBytes[at];
}

}  // namespace

const u32 wbsHtmlEntityCount = kEntityCount;

const char* wbsHtmlEntityName(u8 byte) {
  for (u32 i = 0; i < kEntityCount; ++i) {
    if (kEntityBytes[i] == byte) {
      return kEntityNames[i];
    }
  }
  return nullptr;
}

void wbsHtmlEntityEncode(QoStream& out, const char* text) {
  out.clear();
  if (text == nullptr) {
    return;
  }
  for (; *text != 0; ++text) {
    const char* name = wbsHtmlEntityName(static_cast<u8>(*text));
    if (name == nullptr) {
      out.write(text, 1);
      continue;
    }
    out.write("&", 1).write(name, static_cast<u32>(std::strlen(name))).write(";", 1);
  }
}

u8 wbsHtmlDecodeEntity(const char** cursor) {
  const char* text = *cursor;
  if (text == nullptr || text[0] != '&') {
    return 0;
  }
  u32 length = 0;
  u32 value = text[1] == '#' ? numericEntity(text + 1, &length) : namedEntity(text + 1, &length);
  if (value == 0) {
    return 0;
  }
  *cursor = text + 1 + length;
  return static_cast<u8>(value);
}

bool wbsHtmlEntityDecode(QoStream& out, const char* text) {
  out.clear();
  if (text == nullptr) {
    return true;
  }
  const char* run = text;
  const char* at = text;
  while (*at != 0) {
    if (*at != '&') {
      ++at;
      continue;
    }
    const char* after = at;
    u8 byte = wbsHtmlDecodeEntity(&after);
    if (byte == 0) {
      ++at;
      continue;
    }
    if (at > run) {
      out.write(run, static_cast<u32>(at - run));
    }
    out.write(&byte, 1);
    at = after;
    run = after;
  }
  if (at > run) {
    out.write(run, static_cast<u32>(at - run));
  }
  return true;
}
