#include "server/text/wbs_link.h"

#include <cstring>

#include "libs/runtime/qo_stream.h"
#include "server/text/wbs_html_escape.h"
#include "server/text/wbs_percent.h"

namespace {

constexpr u32 kDefaultPort = 80;
constexpr u32 kMaxPathLength = 1023;

const char* skipLeadingSlashes(const char* path) {
  if (path == nullptr) {
    return nullptr;
  }
  while (*path == ' ' || *path == '/') {
    ++path;
  }
  return path;
}

bool keptInServer(char c) {
  return c == ':' || c == '[' || c == ']';
}

// The server percent-encoded, except for the ':', '[' and ']' of IPv6 literals.
void writeServer(QoStream& stream, const char* server) {
  if (server == nullptr) {
    return;
  }
  char piece[2] = {0, 0};
  for (const char* at = server; *at != 0; ++at) {
    if (keptInServer(*at)) {
      stream.write(at, 1);
      continue;
    }
    piece[0] = *at;
    wbsUrlEncodeComponent(stream, piece);
  }
}

}  // namespace

UrlRef::UrlRef(const char* server, u32 port, const char* path)
    : server(server), port(port), path(skipLeadingSlashes(path)) {}

QoStream& operator<<(QoStream& stream, const UrlRef& reference) {
  stream.write("http://", 7);
  writeServer(stream, reference.server);
  if (reference.port != kDefaultPort) {
    stream << ":" << reference.port;
  }
  stream.write("/", 1);
  if (reference.path == nullptr) {
    return stream;
  }
  char path[kMaxPathLength + 1];
  u32 length = static_cast<u32>(strnlen(reference.path, kMaxPathLength));
  for (u32 i = 0; i < length; ++i) {
    path[i] = reference.path[i] == ' ' ? '-' : reference.path[i];
  }
  path[length] = 0;
  wbsUrlEncodePath(stream, path);
  return stream;
}

WbsLink::WbsLink(const char* server, u32 port, const char* path, const char* label)
    : server(server), port(port), path(skipLeadingSlashes(path)), label(label) {
  if (this->label == nullptr) {
    this->label = this->path != nullptr ? this->path : server;
  }
}

QoStream& operator<<(QoStream& stream, const WbsLink& link) {
  stream.write("<a href=\"", 9) << UrlRef(link.server, link.port, link.path);
  stream.write("\">", 2);
  wbsHtmlEscape(stream, link.label);
  return stream.write("</a>", 4);
}
