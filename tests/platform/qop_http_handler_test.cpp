#include "libs/platform/qop_http_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_xdg_tree.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

std::string defaults(const std::string& handlers) {
  return "[Default Applications]\nx-scheme-handler/http=" + handlers + "\n";
}

std::string desktopEntry(const std::string& exec) {
  return "[Desktop Entry]\nName=Browser\nExec=" + exec + "\nType=Application\n";
}

std::optional<std::string> readCommand() {
  char command[QOP_HTTP_HANDLER_COMMAND_SIZE];
  if (!qopReadHttpHandlerCommand(command, sizeof command)) {
    EXPECT_STREQ(command, "");
    return std::nullopt;
  }
  return std::string(command);
}

struct LookupCase {
  const char* name;
  Files files;
  std::optional<std::string> command;
};

class QopHttpHandlerLookupTest : public testing::TestWithParam<LookupCase> {};

TEST_P(QopHttpHandlerLookupTest, FindsTheDefaultHandlersCommand) {
  FakeXdgTree tree;
  for (const auto& [path, text] : GetParam().files) {
    tree.write(path, text);
  }
  EXPECT_EQ(readCommand(), GetParam().command);
}

const LookupCase kLookupCases[] = {
    {"UserChoiceInDataDirs",
     {{"config/mimeapps.list", defaults("web.desktop")},
      {"share2/applications/web.desktop", desktopEntry("/usr/bin/web --new %u")}},
     "/usr/bin/web --new %u"},
    {"QuotedExecKeptAsWritten",
     {{"config/mimeapps.list", defaults("web.desktop")},
      {"data/applications/web.desktop", desktopEntry("\"/opt/My Web/web\" %u")}},
     "\"/opt/My Web/web\" %u"},
    {"BlanksAroundTheKeyAndValue",
     {{"etc/mimeapps.list", "[Default Applications]\n  x-scheme-handler/http = web.desktop ; \n"},
      {"share1/applications/web.desktop", "[Desktop Entry]\nExec = web %u \n"}},
     "web %u"},
    {"FirstInstalledOfTheListWins",
     {{"config/mimeapps.list", defaults("gone.desktop;web.desktop;other.desktop")},
      {"share1/applications/web.desktop", desktopEntry("web")},
      {"share1/applications/other.desktop", desktopEntry("other")}},
     "web"},
    {"UserFileBeforeSystemFiles",
     {{"config/mimeapps.list", defaults("mine.desktop")},
      {"share1/applications/mimeapps.list", defaults("system.desktop")},
      {"share1/applications/mine.desktop", desktopEntry("mine")},
      {"share1/applications/system.desktop", desktopEntry("system")}},
     "mine"},
    {"LaterFileWhenTheFirstNamesNothingInstalled",
     {{"config/mimeapps.list", defaults("gone.desktop")},
      {"share2/applications/mimeapps.list", defaults("system.desktop")},
      {"share1/applications/system.desktop", desktopEntry("system")}},
     "system"},
    {"UserDesktopFileBeforeSystemOne",
     {{"config/mimeapps.list", defaults("web.desktop")},
      {"data/applications/web.desktop", desktopEntry("mine")},
      {"share1/applications/web.desktop", desktopEntry("system")}},
     "mine"},
    {"ExecOfTheDesktopEntryNotOfAnAction",
     {{"config/mimeapps.list", defaults("web.desktop")},
      {"share1/applications/web.desktop",
       "[Desktop Action private]\nExec=web --private\n[Desktop Entry]\nExec=web %u\n"}},
     "web %u"},
    {"NoDefaultOnlyAnAddedAssociation",
     {{"config/mimeapps.list", "[Added Associations]\nx-scheme-handler/http=web.desktop\n"},
      {"share1/applications/web.desktop", desktopEntry("web")}},
     std::nullopt},
    {"OtherSchemeOnly",
     {{"config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=web.desktop\n"},
      {"share1/applications/web.desktop", desktopEntry("web")}},
     std::nullopt},
    {"MissingDesktopFile", {{"config/mimeapps.list", defaults("web.desktop")}}, std::nullopt},
    {"DesktopFileWithoutExec",
     {{"config/mimeapps.list", defaults("web.desktop")},
      {"share1/applications/web.desktop", "[Desktop Entry]\nName=Web\n"}},
     std::nullopt},
    {"NamesThatLeaveTheFolderArePassedOver",
     {{"config/mimeapps.list", defaults("../evil/web.desktop;/tmp/web.desktop;web;web.desktop")},
      {"share1/evil/web.desktop", desktopEntry("evil")},
      {"share1/applications/web", desktopEntry("no suffix")},
      {"share1/applications/web.desktop", desktopEntry("web")}},
     "web"},
    {"NoFilesAtAll", {}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, QopHttpHandlerLookupTest, testing::ValuesIn(kLookupCases),
                         [](const testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

// A relative folder in a variable is ignored: HOME's default takes its place.
TEST(QopHttpHandlerTest, RelativeConfigHomeFallsBackToTheHomeFolder) {
  FakeXdgTree tree;
  tree.setVariable("XDG_CONFIG_HOME", "config");
  tree.write("config/mimeapps.list", defaults("wrong.desktop"));
  tree.write("home/.config/mimeapps.list", defaults("web.desktop"));
  tree.write("share1/applications/wrong.desktop", desktopEntry("wrong"));
  tree.write("share1/applications/web.desktop", desktopEntry("web"));
  EXPECT_EQ(readCommand(), "web");
}

// A FIFO under the file's name would block a plain read for ever; it is passed over.
TEST(QopHttpHandlerTest, FifoAndHugeFilesArePassedOver) {
  FakeXdgTree tree;
  std::filesystem::create_directories(tree.path("config"));
  ASSERT_EQ(mkfifo(tree.path("config/mimeapps.list").c_str(), 0600), 0);
  tree.write("etc/mimeapps.list", defaults("huge.desktop") + std::string(70 * 1024, '#'));
  tree.write("share1/applications/huge.desktop", desktopEntry("huge"));
  tree.write("share1/applications/mimeapps.list", defaults("web.desktop"));
  tree.write("share1/applications/web.desktop", desktopEntry("web"));
  EXPECT_EQ(readCommand(), "web");
}

// The command is cut to the Part's buffer, terminator included.
TEST(QopHttpHandlerTest, LongCommandIsCutToTheBuffer) {
  FakeXdgTree tree;
  tree.write("config/mimeapps.list", defaults("web.desktop"));
  tree.write("share1/applications/web.desktop", desktopEntry(std::string(5000, 'w')));
  EXPECT_EQ(readCommand(), std::string(QOP_HTTP_HANDLER_COMMAND_SIZE - 1, 'w'));
  char small[4];
  EXPECT_TRUE(qopReadHttpHandlerCommand(small, sizeof small));
  EXPECT_STREQ(small, "www");
}

}  // namespace
