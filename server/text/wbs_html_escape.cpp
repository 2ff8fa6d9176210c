#include "server/text/wbs_html_escape.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"

namespace {

// The replacement of c, or null when c stays.
const char* replacement(char c) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    case '$':
      return "&#36;";
    default:
      return nullptr;
  }
}

}  // namespace

void wbsHtmlEscape(QoStream& out, const char* text) {
  if (text == nullptr) {
    return;
  }
  const char* run = text;
  for (const char* at = text;; ++at) {
    const char* escaped = *at != 0 ? replacement(*at) : nullptr;
    if (*at != 0 && escaped == nullptr) {
      continue;
    }
    if (at > run) {
      out.write(run, static_cast<u32>(at - run));
    }
    if (*at == 0) {
      return;
    }
    out.write(escaped, static_cast<u32>(std::strlen(escaped)));
    run = at + 1;
  }
}
