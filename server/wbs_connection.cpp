#include "server/wbs_connection.h"

#include "libs/runtime/qo_stream.h"
#include "libs/runtime/qo_timer.h"
#include "libs/runtime/qou_debug_token.h"
#include "server/text/wbs_ipv4.h"

WbsConnection::WbsConnection(int handle, u32 remoteAddress, u32 localAddress)
    : WbsSocket(handle), mRemoteAddress(remoteAddress), mLocalAddress(localAddress) {}

WbsConnection::~WbsConnection() = default;

void WbsConnection::addProfileEvent(WbsProfileKind kind) {
  if (!wbsConnProfileToken.isEnabled() || mProfile.count() >= kMaxProfileEvents) {
    return;
  }
  mProfile.push_back(WbsProfileEvent{qoTimerTicks(), kind});
}

void WbsConnection::printProfile(QoStream& stream) const {
  QoStreamLockScope scope(stream);
  stream << WbsIPv4{mRemoteAddress} << ": ";
  wbsWriteProfileChart(stream, mProfile.data(), mProfile.count());
}
