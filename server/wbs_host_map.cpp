#include "server/wbs_host_map.h"

#include <cstdlib>
#include <cstring>

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_stream_format.h"

namespace {

// TCP ports end here.
constexpr unsigned long kMaxPort = 65535;

// The decimal number at the start of text, 0 when there is none or it is no TCP port.
u32 readPort(const char* text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  if (end == text || *text == '-' || *text == '+' || value > kMaxPort) {
    return 0;
  }
  return static_cast<u32>(value);
}

}  // namespace

WbsHostMap::WbsHostMap() : mDefaultHost("localhost") {}

bool WbsHostMap::addHostName(const char* spec, WbsHost* host) {
  const char* colon = std::strchr(spec, ':');
  if (colon == nullptr) {
    return addPattern(mDefaultPort, spec, host);
  }
  u32 port = readPort(colon + 1);
  if (port == 0) {
    qoErr << "bad port spec given: \"" << (colon + 1) << "\". Defaulting to " << mDefaultPort << "\n";
    port = mDefaultPort;
  }
  QoSymbol name(spec, static_cast<int>(colon - spec));
  return addPattern(port, name.text(), host);
}

bool WbsHostMap::addPattern(u32 port, const char* name, WbsHost* host) {
  auto pattern = std::make_unique<QoRegex>(name);
  if (!pattern->isValid()) {
    return false;
  }
  hostList(port).push_back(std::make_unique<WbsHostPattern>(WbsHostPattern{std::move(pattern), host}));
  return true;
}

WbsHostMap::HostList& WbsHostMap::hostList(u32 port) { return mPorts[port]; }

const WbsHostMap::HostList* WbsHostMap::findHostList(u32 port) const {
  auto found = mPorts.find(port);
  return found == mPorts.end() ? nullptr : &found->second;
}

WbsHost* WbsHostMap::findHostOnPort(const char* name, u32 port) const {
  const HostList* list = findHostList(port);
  if (list == nullptr) {
    return nullptr;
  }
  const char* text = name != nullptr ? name : mDefaultHost.text();
  if (text == nullptr) {
    return nullptr;
  }
  QoRegexMatch match;
  for (const WbsHostPattern* pair : *list) {
    if (pair->pattern->match(text, match)) {
      return pair->host;
    }
  }
  return nullptr;
}

WbsHost* WbsHostMap::findHost(const char* name, u32 port) const {
  if (port != 0) {
    return findHostOnPort(name, port);
  }
  for (const auto& [listPort, list] : mPorts) {
    WbsHost* host = findHostOnPort(name, listPort);
    if (host != nullptr) {
      return host;
    }
  }
  return nullptr;
}

QoStream& operator<<(QoStream& stream, const WbsHostMap& map) {
  stream << "WbsHostMap:\n"
         << "Default Port: " << map.defaultPort() << "\n"
         << "Default Host: " << map.defaultHost() << "\n";
  for (const auto& [port, list] : map.ports()) {
    stream << "Port: " << port << "\n" << qoIndent();
    for (const WbsHostPattern* pair : list) {
      stream << *pair->pattern << "\n";
    }
    stream << qoUnindent();
  }
  return stream;
}
