#include "server/wbs_listen_address.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/datalang/dl_getters.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_socket.h"

namespace {

TEST(WbsListenAddress, ConfigurationTable) {
  struct Case {
    const char* what;
    DlAtom value;  // NULL: no key
    bool valid;
    u32 address;
    std::string line;
  };
  Case cases[] = {
      {"absent", DlAtom(), true, WbsSocket::kAnyAddress, ""},
      {"loopback", DlAtom("127.0.0.1"), true, 0x7F000001u, ""},
      {"all interfaces", DlAtom("0.0.0.0"), true, 0, ""},
      {"three parts", DlAtom("127.0.1"), false, WbsSocket::kAnyAddress, "Bad listenAddress: \"127.0.1\"\n"},
      {"a name", DlAtom("localhost\n"), false, WbsSocket::kAnyAddress,
       "Bad listenAddress: \"localhost\\n\"\n"},
      {"a number", DlAtom(2130706433), false, WbsSocket::kAnyAddress, "Bad listenAddress: not a string\n"},
  };
  for (Case& c : cases) {
    DlAtom config(DL_AGGREGATE);
    if (!c.value.isNull()) {
      dlSet(config, "listenAddress", c.value);
      c.value.release();
    }
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    u32 address = WbsSocket::kAnyAddress;
    EXPECT_EQ(wbsReadListenAddress(config, address), c.valid) << c.what;
    EXPECT_EQ(address, c.address) << c.what;
    EXPECT_EQ(capture.text(), c.line) << c.what;
    config.release();
  }
}

}  // namespace
