#include "webui/vexo_webui_placeholder.h"

#include <gtest/gtest.h>

#include "server/handlers/wbs_handlers_placeholder.h"
#include "server/text/wbs_text_placeholder.h"
#include "server/wbs_placeholder.h"

namespace {

// The web UI's unreferenced static ran, and so did the server's it brings along.
TEST(VexoWebuiPlaceholderTest, UnreferencedStaticsOfTheWebUiAndTheServerRegistered) {
  EXPECT_TRUE(wbsPlaceholderRegistered(VEXO_WEBUI_FOLDER));
  EXPECT_TRUE(wbsPlaceholderRegistered(WBS_HANDLERS_FOLDER));
  EXPECT_TRUE(wbsPlaceholderRegistered(WBS_TEXT_FOLDER));
}

}  // namespace
