// WbsHostMap: per listen port, the host-name patterns of the virtual hosts, in the
// order of the configuration, and the defaults that a name without a port or a request
// without a Host header fall back to. The ports in the map are the ports the server
// listens on.
//
//   map.setDefaultPort(80);
//   map.addHostName("localhost:8080", &host);   // port 8080
//   map.addHostName("intra.*", &host);           // the default port
//   WbsHost* found = map.findHost("intranet", 80);
//
// A pattern must match the whole Host text. The map is built on the thread that starts
// the server and only read afterwards, by any number of workers at once.
#pragma once

#include <map>
#include <memory>

#include "libs/runtime/qo_owned_vector.h"
#include "libs/runtime/qo_regex.h"
#include "libs/runtime/qo_symbol.h"
#include "libs/runtime/qo_types.h"

class QoStream;
class WbsHost;

struct WbsHostPattern {
  std::unique_ptr<QoRegex> pattern;
  WbsHost* host;
};

class WbsHostMap {
 public:
  using HostList = QoOwnedVector<WbsHostPattern>;

  WbsHostMap();
  WbsHostMap(const WbsHostMap&) = delete;
  WbsHostMap& operator=(const WbsHostMap&) = delete;

  // spec is NAME or NAME:PORT; a port that reads as 0 or above 65535 writes "bad port
  // spec given: " and falls back to the default port. False when the name does not
  // compile.
  bool addHostName(const char* spec, WbsHost* host);
  // False, adding nothing, when name does not compile.
  bool addPattern(u32 port, const char* name, WbsHost* host);
  // The port's list, made empty when missing.
  HostList& hostList(u32 port);
  // The port's list or null.
  const HostList* findHostList(u32 port) const;

  // The host of the first pattern of port that matches the whole of name (null: the
  // default host's name); null when none does or the port has no list.
  WbsHost* findHostOnPort(const char* name, u32 port) const;
  // As findHostOnPort; port 0 searches every port, in ascending order.
  WbsHost* findHost(const char* name, u32 port) const;

  u32 defaultPort() const { return mDefaultPort; }
  void setDefaultPort(u32 port) { mDefaultPort = port; }
  QoSymbol defaultHost() const { return mDefaultHost; }
  void setDefaultHost(QoSymbol name) { mDefaultHost = name; }

  // Ascending port -> patterns.
  const std::map<u32, HostList>& ports() const { return mPorts; }

 private:
  std::map<u32, HostList> mPorts;
  u32 mDefaultPort = 80;
  QoSymbol mDefaultHost;
};

// "WbsHostMap:", the defaults, and each port with the dumps of its patterns.
QoStream& operator<<(QoStream& stream, const WbsHostMap& map);
