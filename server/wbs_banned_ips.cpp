#include "server/wbs_banned_ips.h"

#include "libs/runtime/qo_sink_stream.h"
#include "libs/runtime/qo_stream.h"
#include "server/text/wbs_ipv4.h"
#include "server/wbs_dump_text.h"

namespace {

u32 countParts(const char* text) {
  u32 parts = 0;
  bool inPart = false;
  for (const char* at = text; *at != '\0'; ++at) {
    bool digit = *at != '.';
    parts += digit && !inPart ? 1 : 0;
    inPart = digit;
  }
  return parts;
}

}  // namespace

bool WbsBannedIPs::add(const char* text) {
  u32 address = wbsParseIPv4(text);
  if (address == 0) {
    return false;
  }
  if (countParts(text) != 4) {
    qoErr << "Warning: banned IP \"";
    wbsWriteEscaped(qoErr, text);
    qoErr << "\" is not four numbers; banning " << WbsIPv4{address} << "\n";
  }
  QoLockScope scope(mLock);
  mAddresses.insert(address);
  return true;
}

bool WbsBannedIPs::contains(u32 address) const {
  QoLockScope scope(mLock);
  return mAddresses.count(address) != 0;
}

bool WbsBannedIPs::empty() const {
  QoLockScope scope(mLock);
  return mAddresses.empty();
}

void WbsBannedIPs::write(QoStream& stream) const {
  QoLockScope scope(mLock);
  for (u32 address : mAddresses) {
    stream << WbsIPv4{address} << "\n";
  }
}
