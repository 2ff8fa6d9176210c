#include "server/text/wbs_ipv4.h"

#include <gtest/gtest.h>

#include <string>

#include "server/wbs_written_text.h"

namespace {

TEST(WbsIPv4, ParseTable) {
  struct Case {
    const char* text;
    u32 address;
  };
  for (Case c : {Case{"192.168.0.1", 0xC0A80001u}, Case{"1.256.0.0", 0}, Case{"1.2.x", 0}, Case{"0.0.0.0", 0},
                 Case{"255.255.255.255", 0xFFFFFFFFu}, Case{"10.1", 0x0A01u}, Case{"1..2", 0x0102u},
                 Case{"1.2.3.4.5", 0x02030405u}, Case{"127.0.0.1 ", 0}, Case{"-1.0.0.0", 0}, Case{"", 0},
                 Case{"99999999999999999999.1", 0}, Case{"001.002.003.004", 0x01020304u}}) {
    EXPECT_EQ(wbsParseIPv4(c.text), c.address) << c.text;
  }
  EXPECT_EQ(wbsParseIPv4(nullptr), 0u);
}

TEST(WbsIPv4, WriterRoundTrips) {
  for (u32 address : {0u, 0xC0A80001u, 0x7F000001u, 0xFFFFFFFFu, 0x01020304u}) {
    std::string text = writtenText([&](QoCbuf& out) { out << WbsIPv4{address}; });
    EXPECT_EQ(wbsParseIPv4(text.c_str()), address) << text;
  }
  EXPECT_EQ(writtenText([](QoCbuf& out) { out << WbsIPv4{0xC0A80001u}; }), "192.168.0.1");
}

}  // namespace
