#include "server/wbs_net_trace.h"

#include <gtest/gtest.h>

#include <string>

#include "server/wbs_written_text.h"

namespace {

TEST(WbsNetTrace, ControlBytesAreEscapedAndLinesKept) {
  struct Case {
    std::string bytes;
    bool indent;
    std::string received;
    std::string sent;
  };
  for (const Case& c : {
           Case{"", false, "Read: *** nothing *** \n", ""},
           Case{"GET / HTTP/1.1\r\nHost: a\r\n", true, "GET / HTTP/1.1\r\nHost: a\r\n",
                "\tGET / HTTP/1.1\r\n\tHost: a\r\n"},
           Case{"a\x1b[2Jb\x7f\tc", false, "a\\27[2Jb\\127\tc", "a\\27[2Jb\\127\tc"},
           Case{std::string("x\0y\n\nz", 6), true, std::string("x\\0y\n\nz"), "\tx\\0y\n\t\n\tz"},
           Case{"caf\xc3\xa9", false, "caf\xc3\xa9", "caf\xc3\xa9"},
       }) {
    u32 length = static_cast<u32>(c.bytes.size());
    EXPECT_EQ(writtenText([&](QoCbuf& out) { wbsTraceReceived(out, c.bytes.data(), length); }), c.received)
        << c.bytes;
    EXPECT_EQ(writtenText([&](QoCbuf& out) { wbsTraceSent(out, c.bytes.data(), length, c.indent); }), c.sent)
        << c.bytes;
  }
}

}  // namespace
