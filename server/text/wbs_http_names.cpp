#include "server/text/wbs_http_names.h"

#include "libs/runtime/qo_stream.h"
#include "server/text/wbs_name_index.h"

namespace {

constexpr const char* kMethodNames[] = {
#define WBS_METHOD_TEXT(name, text) text,
    WBS_METHODS(WBS_METHOD_TEXT)
#undef WBS_METHOD_TEXT
};
static_assert(sizeof kMethodNames / sizeof kMethodNames[0] == WBS_METHOD_COUNT);

constexpr const char* kHeaderNames[] = {
#define WBS_HEADER_TEXT(name, text) text,
    WBS_HEADERS(WBS_HEADER_TEXT)
#undef WBS_HEADER_TEXT
};
static_assert(sizeof kHeaderNames / sizeof kHeaderNames[0] == WBS_HEADER_COUNT);

const WbsNameIndex& methodIndex() {
  static const WbsNameIndex index(kMethodNames, WBS_METHOD_COUNT);
  return index;
}

const WbsNameIndex& headerIndex() {
  static const WbsNameIndex index(kHeaderNames, WBS_HEADER_COUNT);
  return index;
}

char lowerCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

const char* wbsMethodName(u32 method) {
  return kMethodNames[method < WBS_METHOD_COUNT ? method : WBS_METHOD_INVALID];
}

const char* wbsHeaderName(u32 header) {
  return kHeaderNames[header < WBS_HEADER_COUNT ? header : WBS_HEADER_INVALID];
}

QoStream& operator<<(QoStream& stream, WbsMethod method) {
  return stream << wbsMethodName(method);
}

QoStream& operator<<(QoStream& stream, WbsHeader header) {
  return stream << wbsHeaderName(header);
}

WbsMethod wbsLookupMethod(const char* text) {
  u16 at = methodIndex().lookup(text);
  return at == WbsNameIndex::kNotFound ? WBS_METHOD_INVALID : static_cast<WbsMethod>(at);
}

WbsHeader wbsLookupHeaderName(const char* name) {
  u16 at = headerIndex().lookup(name);
  return at == WbsNameIndex::kNotFound ? WBS_HEADER_INVALID : static_cast<WbsHeader>(at);
}

WbsMethod wbsParseMethod(char** cursor) {
  char* token = *cursor;
  char* at = token;
  while (*at != 0 && *at != ' ') {
    ++at;
  }
  if (*at == ' ') {
    *at++ = 0;
    while (*at == ' ') {
      ++at;
    }
  }
  *cursor = at;
  return wbsLookupMethod(token);
}

WbsHeader wbsParseHeaderName(char** cursor) {
  char* name = *cursor;
  char* at = name;
  for (; *at != 0 && *at != ':'; ++at) {
    *at = lowerCase(*at);
  }
  if (*at == ':') {
    *at++ = 0;
    while (*at == ' ') {
      ++at;
    }
  }
  *cursor = at;
  return wbsLookupHeaderName(name);
}
