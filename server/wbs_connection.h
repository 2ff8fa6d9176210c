// WbsConnection: one accepted connection, with the client's and the server side's IPv4
// addresses and a timing profile that the debug token "conn_profile" prints as a
// one-line chart (wbs_profile_chart.h) when the connection has ended.
//
//   connection->addProfileEvent(WbsProfileKind::kReceiveBegin);
//   bool got = connection->recv(buffer);
//   connection->addProfileEvent(WbsProfileKind::kReceiveEnd);
//   ...
//   if (wbsConnProfileToken.isEnabled()) connection->printProfile(qoErr);
//
// Events are recorded only while "conn_profile" is on, and at most kMaxProfileEvents of
// them, so a long keep-alive connection does not grow its profile without end.
//
// Threads: owned by the worker that serves it; one thread at a time.
#pragma once

#include "libs/runtime/qo_types.h"
#include "libs/runtime/qo_vector.h"
#include "server/wbs_profile_chart.h"
#include "server/wbs_socket.h"

class QoStream;

class WbsConnection : public WbsSocket {
 public:
  // Enough for thousands of requests on one connection (four events each).
  static constexpr u32 kMaxProfileEvents = 16384;

  // Takes over handle; the addresses are in host byte order.
  WbsConnection(int handle, u32 remoteAddress, u32 localAddress);
  ~WbsConnection() override;

  u32 remoteAddress() const { return mRemoteAddress; }
  u32 localAddress() const { return mLocalAddress; }

  // Records an event at the current counter (qoTimerTicks) while "conn_profile" is on
  // and the profile is not full.
  void addProfileEvent(WbsProfileKind kind);
  const QoVector<WbsProfileEvent>& profile() const { return mProfile; }
  // Under the stream's user lock: the remote address in dotted form, ": " and the
  // profile chart.
  void printProfile(QoStream& stream) const;

 private:
  u32 mRemoteAddress;
  u32 mLocalAddress;
  QoVector<WbsProfileEvent> mProfile;
};
