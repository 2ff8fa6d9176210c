// WbsBannedIPs: the IPv4 addresses whose connections the listen threads close at
// accept. Filled from the configuration's "bannedIPs" and grown while the server runs
// (addBannedIP), so every look-up and insert takes the set's lock: a listen thread never
// sees the set half changed.
//
//   banned.add("10.0.0.1");
//   if (banned.contains(remoteAddress)) connection->close();
#pragma once

#include <set>

#include "libs/runtime/qo_mutex.h"
#include "libs/runtime/qo_types.h"

class QoStream;

class WbsBannedIPs {
 public:
  WbsBannedIPs() = default;
  WbsBannedIPs(const WbsBannedIPs&) = delete;
  WbsBannedIPs& operator=(const WbsBannedIPs&) = delete;

  // Adds the dotted-decimal address of text; false, adding nothing, when it parses to
  // 0. A text of other than four parts still bans what it parses to, after a warning
  // that names the address it gave.
  bool add(const char* text);
  bool contains(u32 address) const;
  bool empty() const;

  // Each address in dotted-decimal form followed by "\n", in ascending order.
  void write(QoStream& stream) const;

 private:
  mutable QoMutex mLock;
  std::set<u32> mAddresses;
};
