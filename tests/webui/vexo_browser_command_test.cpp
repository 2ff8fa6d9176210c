#include "webui/vexo_browser_command.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "libs/runtime/qo_cbuf.h"
#include "support/fake_xdg_tree.h"

namespace {

struct CommandCase {
  const char* name;
  std::optional<std::string> exec;  // no value: the handler's desktop file is missing
  std::optional<std::string> command;
};

const CommandCase kCommandCases[] = {
    {"UnquotedLineStaysWhole", "web --new-window %u", "web --new-window %u"},
    {"QuotedProgramPath", "\"/opt/My Web/web\" --url \"%u\"", "/opt/My Web/web"},
    {"LeadingQuotesSkipped", "\"\"\"/opt/web\"", "/opt/web"},
    {"TextBeforeAQuote", "env A=\"1\" web", "env A="},
    {"OnlyQuotes", "\"\"", std::nullopt},
    {"EmptyExec", "", std::nullopt},
    {"MissingDesktopFile", std::nullopt, std::nullopt},
};

class VexoBrowserCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(VexoBrowserCommandTest, CutsTheDefaultHandlersCommandAtQuotes) {
  FakeXdgTree tree;
  tree.write("config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=web.desktop\n");
  if (GetParam().exec) {
    tree.write("share1/applications/web.desktop", "[Desktop Entry]\nExec=" + *GetParam().exec + "\n");
  }
  QoCbuf command("left over from before");
  bool found = readBrowserCommand(command);
  EXPECT_EQ(found, GetParam().command.has_value());
  EXPECT_STREQ(command.buffer(), GetParam().command.value_or("").c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, VexoBrowserCommandTest, testing::ValuesIn(kCommandCases),
                         [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(VexoBrowserCommandNoDefaultTest, NoDefaultHandlerGivesNothing) {
  FakeXdgTree tree;
  tree.write("share1/applications/web.desktop", "[Desktop Entry]\nExec=web %u\n");
  QoCbuf command;
  EXPECT_FALSE(readBrowserCommand(command));
  EXPECT_TRUE(command.isEmpty());
}

}  // namespace
