#include "app/vexo_debug_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/datalang/dl_debug_tokens.h"
#include "libs/runtime/qo_cbuf.h"
#include "runtime/qou_debug_token_names.h"
#include "server/wbs_debug_tokens.h"

namespace {

// Runs during this file's static initialisation, whatever the link order puts before the
// three subsystems' tables.
struct StaticUser {
  StaticUser() : enabledVexoDl(qouDebugTokenEnable(QoSymbol("vexo_dl"))) {
    qouDebugTokenDisable(QoSymbol("vexo_dl"));
  }
  bool enabledVexoDl;
};
StaticUser staticUser;

// The drive manager's, the web server's and the data language's tokens interleave by rank
// into the order of the debug usage.
TEST(VexoDebugTokens, SubsystemTablesStandInTheUsageOrderAndServeStaticInitialisers) {
  const std::vector<std::string> usageOrder = {
      "vexo_user_data", "vexo_dl",  "recv_buf", "send_buf",   "spawn",    "txn_parsed", "txn_handled",
      "conn_profile",   "sock_err", "heap",     "pack_local", "pack_net", "DL_LEX",     "DL_YACC"};
  EXPECT_EQ(registeredDebugTokenNames(), usageOrder);
  EXPECT_TRUE(staticUser.enabledVexoDl);
  EXPECT_FALSE(vexoDlToken.isEnabled());
  EXPECT_EQ(DL_LEX.level(), -1);
  EXPECT_EQ(wbsHeapToken.level(), 6);
  EXPECT_EQ(vexoPackNetToken.level(), 1);
  EXPECT_TRUE(qouDebugTokenLevelsInUse);
}

TEST(VexoDebugTokens, HelpLinesOfTheSystemTokens) {
  QoCbuf help;
  qouDebugTokenPrintHelp(help);
  EXPECT_STREQ(help.data(),
               "vexo_user_data or 1: show changes to user data\n"
               "vexo_dl    or 1:    show quillet dl configuration\n"
               "recv_buf   or 1:    show raw input network buffers\n"
               "send_buf   or 1:    show raw output network buffers\n"
               "spawn      or 2:    show thread spawning and task queue\n"
               "txn_parsed or 2:    show http transactions after parse\n"
               "txn_handled or 3:   show http transactions after handling\n"
               "conn_profile or 4:  show socket connection profiling\n"
               "sock_err   or 5:    show socket errors\n"
               "heap       or 6:    show heap usage\n"
               "pack_local or 1:    show local updates to data packs\n"
               "pack_net   or 1:    show network sync of data packs\n"
               "DL_LEX              print out the operation of the dl lexer\n"
               "DL_YACC             print out the operation of the dl parser\n");
}

}  // namespace
