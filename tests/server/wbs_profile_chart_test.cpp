#include "server/wbs_profile_chart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/qo_capture_sink.h"
#include "server/wbs_connection.h"
#include "server/wbs_token_on.h"
#include "server/wbs_written_text.h"

namespace {

constexpr WbsProfileKind kRecvBegin = WbsProfileKind::kReceiveBegin;
constexpr WbsProfileKind kRecvEnd = WbsProfileKind::kReceiveEnd;
constexpr WbsProfileKind kSendBegin = WbsProfileKind::kSendBegin;
constexpr WbsProfileKind kSendEnd = WbsProfileKind::kSendEnd;

std::string chart(const std::vector<WbsProfileEvent>& events) {
  return writtenText(
      [&](QoCbuf& out) { wbsWriteProfileChart(out, events.data(), static_cast<u32>(events.size())); });
}

std::string marks(char mark, size_t count) { return std::string(count, mark); }

TEST(WbsProfileChart, EventSequencesAndTheirText) {
  struct Case {
    const char* what;
    std::vector<WbsProfileEvent> events;
    std::string text;
  };
  std::vector<Case> cases = {
      {"no events", {}, ""},
      {"three events", {{0, kRecvBegin}, {10, kRecvEnd}, {20, kSendBegin}}, ""},
      {"last counter below the first",
       {{100, kRecvBegin}, {110, kRecvEnd}, {120, kSendBegin}, {50, kSendEnd}},
       "*** time wrap ***\n"},
      {"four events at one instant",
       {{5, kRecvBegin}, {5, kRecvEnd}, {5, kSendBegin}, {5, kSendEnd}},
       "(1) \n"},
      {"a request and its answer, one character per tick",
       {{0, kRecvBegin}, {10, kRecvEnd}, {20, kSendBegin}, {30, kSendEnd}, {40, kRecvBegin}, {50, kRecvEnd}},
       "(1) " + marks('<', 10) + marks('.', 10) + marks('>', 10) + "\n"},
      {"receiving while sending",
       {{0, kRecvBegin}, {4, kSendBegin}, {7, kRecvEnd}, {9, kSendEnd}, {12, kRecvBegin}, {20, kRecvEnd}},
       "(1) " + marks('<', 4) + marks('*', 3) + marks('>', 2) + "\n"},
      {"a span above 400 ticks is scaled",
       {{0, kRecvBegin}, {1000, kRecvEnd}, {4000, kSendBegin}, {9000, kSendEnd}, {9999, kRecvBegin}},
       "(10) " + marks('<', 100) + marks('.', 300) + "\n"},
      {"an interval that is no whole number of slices takes one more",
       {{0, kRecvBegin}, {3, kRecvEnd}, {1000, kSendBegin}, {1001, kSendEnd}, {1002, kRecvBegin}},
       "(2) " + marks('<', 2) + marks('.', 499) + "\n"},
      {"the last two events are left out",
       {{0, kSendBegin}, {2, kSendEnd}, {3, kRecvBegin}, {1000000, kRecvEnd}},
       "(1) " + marks('>', 2) + "\n"},
      {"counters out of order stay inside the span",
       {{0, kRecvBegin}, {1000000, kRecvEnd}, {10, kSendBegin}, {20, kSendEnd}, {30, kRecvBegin}},
       "(1) " + marks('<', 10) + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chart(c.events), c.text) << c.what;
  }
}

TEST(WbsConnectionProfile, RecordsOnlyWhileConnProfileIsOnAndUpToItsCap) {
  WbsConnection connection(WbsSocket::kNoHandle, 0x7F000001u, 0x7F000001u);
  connection.addProfileEvent(kRecvBegin);
  EXPECT_EQ(connection.profile().count(), 0u);
  WbsTokenOn token("conn_profile");
  for (u32 i = 0; i < WbsConnection::kMaxProfileEvents + 10; ++i) {
    connection.addProfileEvent(static_cast<WbsProfileKind>(i % 4));
  }
  EXPECT_EQ(connection.profile().count(), WbsConnection::kMaxProfileEvents);
  for (u32 i = 1; i < connection.profile().count(); ++i) {
    ASSERT_GE(connection.profile()[i].counter, connection.profile()[i - 1].counter);
  }
}

TEST(WbsConnectionProfile, PrintsTheAddressAndTheChartOnOneLine) {
  WbsTokenOn token("conn_profile");
  WbsConnection connection(WbsSocket::kNoHandle, 0xC0A80001u, 0x7F000001u);
  for (WbsProfileKind kind : {kRecvBegin, kRecvEnd, kSendBegin}) {
    connection.addProfileEvent(kind);
  }
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  connection.printProfile(qoErr);
  qoErr.flush();
  EXPECT_EQ(capture.text(), "192.168.0.1: ");
  capture.clear();
  connection.addProfileEvent(kSendEnd);
  connection.printProfile(qoErr);
  qoErr.flush();
  EXPECT_EQ(capture.text().rfind("192.168.0.1: (", 0), 0u) << capture.text();
  EXPECT_EQ(capture.text().back(), '\n');
}

}  // namespace
