#include "server/wbs_placeholder.h"

#include <gtest/gtest.h>

#include "server/handlers/wbs_handlers_placeholder.h"
#include "server/text/wbs_text_placeholder.h"

namespace {

// The statics of objects that nothing refers to ran: the whole archive was linked.
TEST(WbsPlaceholderTest, UnreferencedStaticsOfEveryServerFolderRegistered) {
  EXPECT_TRUE(wbsPlaceholderRegistered(WBS_HANDLERS_FOLDER));
  EXPECT_TRUE(wbsPlaceholderRegistered(WBS_TEXT_FOLDER));
  EXPECT_FALSE(wbsPlaceholderRegistered("webui"));  // not linked here
  EXPECT_FALSE(wbsPlaceholderRegistered("server/none"));
}

}  // namespace
