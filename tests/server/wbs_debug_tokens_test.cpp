#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/runtime/qou_debug_token.h"
#include "runtime/qou_debug_token_names.h"

namespace {

// Nothing in this program names a server token: their table is in the registry only
// because the linker kept the server's whole archive. Without the drive manager the
// server's tokens stand first, in their order of the debug usage.
TEST(WbsDebugTokens, TheServerTableIsKeptAndListedByRank) {
  std::vector<std::string> names = registeredDebugTokenNames();
  const std::vector<std::string> expected = {"recv_buf",    "send_buf",     "spawn",    "txn_parsed",
                                             "txn_handled", "conn_profile", "sock_err", "heap"};
  ASSERT_GE(names.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 8), expected);
  EXPECT_TRUE(qouDebugTokenEnable(QoSymbol("sock_err")));
  EXPECT_TRUE(qouDebugTokenDisable(QoSymbol("sock_err")));
}

}  // namespace
