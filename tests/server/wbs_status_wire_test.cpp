// The status pages over the wire: corvane-serve with "Std-Status" in front of the test
// plug-in's "Test-Sized" (which answers /status/N with status N), met by curl. The access
// log that the pages read is the one the server writes for these requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/wbs_corvane_process.h"
#include "server/wbs_handler_fixture.h"

namespace {

// corvane-serve with "Std-Status" first in its one host's chain.
class StatusServer {
 public:
  StatusServer() {
    mServe.start(
        "listenAddress = \"127.0.0.1\";\n"
        "handlerPath = \"" +
        testPluginDir() +
        "\";\n"
        "handler = \"wbs_test_complete\";\n"
        "accessLogFile = \"" +
        mServe.file("access.log") +
        "\";\n"
        "systemLogFile = \"" +
        mServe.file("system.log") +
        "\";\n"
        "host = { hostname = \"localhost:" +
        mServe.portText() +
        "\";\n"
        "  handler = [ { type = \"Std-Status\"; config = {\n"
        "      allowedClients = \"^127\\\\.0\\\\.0\\\\.1$\"; selfIPs = \"^127\\\\.0\\\\.0\\\\.1$\";\n"
        "      bots = \"[Bb]ot\"; }; },\n"
        "    { type = \"Test-Sized\"; } ]; };\n");
  }

  bool isListening() const { return mServe.isListening(); }
  std::string errors() const { return mServe.errors(); }
  std::string base() const { return "http://localhost:" + mServe.portText(); }

  // curl's output for path with the extra options; only the status code when status.
  std::string curl(const std::string& path, const std::string& options = "", bool status = false) const {
    std::string command = "curl -s -g --max-time 5 " + options;
    if (status) {
      command += " -o /dev/null -w '%{http_code}'";
    }
    return wbsRunCommand(command + " '" + base() + path + "' | tr -d '\\000'");
  }

 private:
  CorvaneProcess mServe;
};

// The method and path columns of each row shown, in order.
std::vector<std::string> shownRows(const std::string& body) {
  std::vector<std::string> rows;
  size_t at = 0;
  while ((at = body.find("<tr>\n", at)) != std::string::npos) {
    std::vector<std::string> cells;
    size_t cell = at;
    for (int i = 0; i < 9; ++i) {
      cell = body.find("<td>", cell) + 4;
      cells.push_back(body.substr(cell, body.find("</td>", cell) - cell));
    }
    rows.push_back(cells[3] + " " + cells[6]);
    at = cell;
  }
  return rows;
}

TEST(StatusWire, TheAccessLogPageFiltersTheServersOwnLog) {
  StatusServer server;
  ASSERT_TRUE(server.isListening()) << server.errors();
  const std::vector<std::string> traffic = {
      "/status/200",  // the first line falls with the window's
      "/status/404",
      "-X POST /status/404",
      "-A 'Googlebot <b>' /status/403",
      "-e http://ref.test/ /status/204",
      "/status/302",
      "/status/500",
      "--interface 127.0.0.2 /status/201",
  };
  for (const std::string& request : traffic) {
    size_t split = request.rfind(' ');
    std::string options = split == std::string::npos ? "" : request.substr(0, split);
    std::string path = split == std::string::npos ? request : request.substr(split + 1);
    ASSERT_NE(server.curl(path, options, true), "000") << request;
  }
  struct Case {
    const char* query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"?responseCode=40x&method=GET", {"GET /status/403", "GET /status/404"}},
      {"?responseCode=404", {"POST /status/404", "GET /status/404"}},
      {"?responseCode=20x&noSelf=true", {"GET /status/201"}},
      {"?hasReferrer=true", {"GET /status/204"}},
      {"?botsOnly=true", {"GET /status/403"}},
      {"?botsOnly=true&noBots=true", {}},
      {"?responseCode=50x", {"GET /status/500"}},
  };
  for (const Case& c : cases) {
    std::string body = server.curl(std::string("/access_log") + c.query);
    EXPECT_EQ(shownRows(body), c.rows) << c.query << "\n" << body;
  }
  std::string all = server.curl("/access_log?botsOnly=true");
  EXPECT_NE(all.find("<td>Googlebot &lt;b&gt;</td>"), std::string::npos) << all;
  EXPECT_EQ(all.find("Googlebot <b>"), std::string::npos);
}

TEST(StatusWire, HostileQueriesAndHostsComeOutEscapedAndStrangersArePassedOn) {
  StatusServer server;
  ASSERT_TRUE(server.isListening()) << server.errors();
  std::string filtered =
      server.curl("/access_log?responseCode=%3Cscript%3Ealert(1)%3C/script%3E&method=%22%3E%3Cb%3E");
  EXPECT_NE(filtered.find(
                "<p>Reponse code &lt;script&gt;alert(1)&lt;/script&gt;, Method &quot;&gt;&lt;b&gt;, </p>"),
            std::string::npos)
      << filtered;
  EXPECT_EQ(filtered.find("<script>alert"), std::string::npos);

  std::string hosted = server.curl("/config", "-H 'Host: localhost\"><b>x'");
  EXPECT_EQ(hosted.find("<b>x"), std::string::npos) << hosted;

  EXPECT_EQ(server.curl("/config", "", true), "200");
  EXPECT_EQ(server.curl("/config", "--interface 127.0.0.2", true), "404") << "the next handler's answer";
  EXPECT_EQ(server.curl("/config", "--interface 127.0.0.2"), "not here\n");
}

// The filter form filled and sent by a real browser, headless and on loopback only.
TEST(StatusWire, TheFilterFormWorksInABrowser) {
  if (wbsRunCommand(
          "test -x /usr/bin/chromium && test -x /usr/bin/chromedriver && /usr/bin/python3 -c 'import "
          "selenium' "
          "2>/dev/null && echo yes") != "yes\n") {
    GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing (scripts/install-deps.sh)";
  }
  StatusServer server;
  ASSERT_TRUE(server.isListening()) << server.errors();
  for (const char* request : {"/status/200", "/status/404", "/status/500", "/status/403"}) {
    ASSERT_EQ(server.curl(request, "", true).size(), 3u);
  }
  ASSERT_EQ(server.curl("/status/404", "-A Googlebot", true), "404");
  ASSERT_EQ(server.curl("/status/404", "-X POST", true), "404");
  std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "browser/status_access_log.py").string();
  std::string shown =
      wbsRunCommand("timeout 90 /usr/bin/python3 " + script + " " + server.base() + " 40x GET 2>&1");
  // The browser asks for its icon on its own, when it likes: that row may or may not be there.
  std::string rows = shown.substr(0, shown.find("URL "));
  const std::string icon = "GET /favicon.ico\n";
  for (size_t at; (at = rows.find(icon)) != std::string::npos;) {
    rows.erase(at, icon.size());
  }
  EXPECT_EQ(rows, "GET /status/403\nGET /status/404\n") << shown;
  EXPECT_NE(shown.find("URL " + server.base() + "/access_log?noBots=true&responseCode=40x&method=GET"),
            std::string::npos)
      << shown;
}

}  // namespace
