// corvane-serve --webui as its users run it: the project's own site on a free loopback
// port, fake drives from the command line, ended by a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/session_bus.h"
#include "vexo_webui_fixture.h"

namespace {

// The site's own index template, served from its folder on port.
std::string siteConfig(int port) {
  return "listenAddress = \"127.0.0.1\";\ndefaultListenPort = " + std::to_string(port) +
         ";\nhost = [ { hostname = \"localhost\"; fileRoot = \"" WEBUI_SITE_DIR
         "\"; handler = { type = \"VexoIndex\"; config = { templateFile = \"index.tpl\"; }; }; },"
         " { hostname = \"alpha\"; } ];\n";
}

// The site's template on port, with rules that show where a rewritten request went: the
// web UI's host redirects /info and /help to /seen/..., the drives' host everything to
// /alpha-seen/.... A drive is listed when its key is "alpha" or the hostile label
// "<b>bold</b>".
std::string rewritingConfig(int port) {
  return "listenAddress = \"127.0.0.1\";\ndefaultListenPort = " + std::to_string(port) +
         ";\nhost = [ { hostname = [\"localhost\", \"127.0.0.1\"]; fileRoot = \"" WEBUI_SITE_DIR
         "\"; handler = [ { type = \"VexoIndex\"; config = { templateFile = \"index.tpl\"; }; },"
         " { type = \"Std-Rewrite\"; config = { rule = [\"/(info|help)\", \"302-redirect\", \"/seen/$$1\"]; "
         "}; } ]; },"
         " { hostname = [\"alpha\", \"[<]b[>]bold[<]/b[>]\"];"
         " handler = { type = \"Std-Rewrite\"; config = { rule = [\"/(.*)\", \"302-redirect\", "
         "\"/alpha-seen/$$1\"]; }; }; } ];\n";
}

// corvane-serve --webui of a configuration with drives, until the end of the scope.
class WebuiProcess {
 public:
  WebuiProcess(const std::string& config, const std::vector<std::string>& drives) {
    std::ofstream(mDir.file("webui.dl")) << config;
    std::vector<std::string> words = {CORVANE_SERVE_BINARY, "--webui", mDir.file("webui.dl")};
    for (const std::string& drive : drives) {
      words.push_back("--drive");
      words.push_back(drive);
    }
    ChildOptions options;
    options.outFile = mDir.file("out.txt");
    options.errFile = mDir.file("err.txt");
    mChild = std::make_unique<ChildProcess>(words, options);
    listening = mChild->started() && waitForFileText(mDir.file("out.txt"), "listening on 127.0.0.1:");
  }
  ~WebuiProcess() {
    kill(mChild->pid(), SIGTERM);
    EXPECT_EQ(waitForChildEnd(*mChild), 0) << errors();
  }
  WebuiProcess(const WebuiProcess&) = delete;
  WebuiProcess& operator=(const WebuiProcess&) = delete;

  // curl's view of a GET of url: the status line, the headers and the body.
  std::string curl(const std::string& url) {
    ChildOptions options;
    options.outFile = mDir.file("curl.txt");
    ChildProcess client({"/usr/bin/curl", "-s", "-i", "--max-time", "10", url}, options);
    EXPECT_EQ(waitForChildEnd(client), 0) << url;
    return readWholeFile(mDir.file("curl.txt"));
  }
  // One JSON line per URL from headless Chromium (load_pages.py).
  std::string browse(const std::vector<std::string>& urls) {
    std::vector<std::string> words = {"/usr/bin/python3", WEBUI_BROWSER_SCRIPT};
    words.insert(words.end(), urls.begin(), urls.end());
    ChildOptions options;
    options.outFile = mDir.file("browser.txt");
    options.errFile = mDir.file("browser-err.txt");
    ChildProcess browser(words, options);
    EXPECT_EQ(waitForChildEnd(browser), 0) << readWholeFile(mDir.file("browser-err.txt"));
    return readWholeFile(mDir.file("browser.txt"));
  }
  std::string errors() const { return readWholeFile(mDir.file("err.txt")); }

  bool listening = false;

 private:
  TempDir mDir;
  std::unique_ptr<ChildProcess> mChild;
};

// Debian's chromium, its driver and selenium, as scripts/install-deps.sh installs them.
bool haveBrowser() {
  ChildProcess probe({"/usr/bin/python3", "-c", "import selenium"});
  return access("/usr/bin/chromedriver", X_OK) == 0 && access("/usr/bin/chromium", X_OK) == 0 &&
         waitForChildEnd(probe) == 0;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

u32 countOf(const std::string& text, const std::string& part) {
  u32 count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

}  // namespace

TEST(CorvaneServeWebui, ServesTheSiteWithFakeDrivesUntilTerminated) {
  TempDir dir;
  int port = freeLoopbackPort();
  std::ofstream(dir.file("webui.dl")) << siteConfig(port);
  ChildOptions options;
  options.outFile = dir.file("out.txt");
  options.errFile = dir.file("err.txt");
  ChildProcess child({CORVANE_SERVE_BINARY, "--webui", dir.file("webui.dl"), "--drive", "alpha:SN-1",
                      "--drive", "gamma:SN-2"},
                     options);
  ASSERT_TRUE(child.started());
  std::string line = "listening on 127.0.0.1:" + std::to_string(port) + "\n";
  ASSERT_TRUE(waitForFileText(dir.file("out.txt"), line)) << readWholeFile(dir.file("err.txt"));
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(waitForChildEnd(child), 0) << readWholeFile(dir.file("err.txt"));
  std::string err = readWholeFile(dir.file("err.txt"));
  EXPECT_NE(err.find("Configuring VexoIndex"), std::string::npos) << err;
  EXPECT_NE(err.find("VexoHandler"), std::string::npos) << err;
  EXPECT_EQ(err.find("Failed to configure template"), std::string::npos) << err;
  EXPECT_FALSE(std::ifstream(dir.file("userdata.dl")).good());
}

// With a tray on the session bus, the icon shows while the server runs and goes with it.
TEST(CorvaneServeWebui, ShowsTheTrayIconWhileItRuns) {
  PrivateTray tray;
  ASSERT_TRUE(tray.ready());
  TempDir dir;
  std::ofstream(dir.file("webui.dl")) << siteConfig(freeLoopbackPort());
  ChildOptions options;
  options.outFile = dir.file("out.txt");
  options.errFile = dir.file("err.txt");
  ChildProcess child({CORVANE_SERVE_BINARY, "--webui", dir.file("webui.dl")}, options);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(tray.watcher.waitForRegistration()) << readWholeFile(dir.file("err.txt"));
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(child.pid()) + "-5000";
  EXPECT_EQ(tray.watcher.registered()[0].service, name);
  BusClient client(tray.bus.address());
  EXPECT_EQ(client.text(name, "Title"), "Manage your Zindles");
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(waitForChildEnd(child), 0) << readWholeFile(dir.file("err.txt"));
  EXPECT_TRUE(tray.watcher.waitForNameGone(name));
}

TEST(CorvaneServeWebui, RefusesBadArguments) {
  TempDir dir;
  std::ofstream(dir.file("webui.dl")) << siteConfig(freeLoopbackPort());
  struct Case {
    std::vector<std::string> words;
    std::string line;
  } cases[] = {
      {{CORVANE_SERVE_BINARY, "--webui", dir.file("webui.dl"), "--drive", "nocolon"},
       "--drive wants KEY:SERIAL"},
      {{CORVANE_SERVE_BINARY, "--webui", dir.file("webui.dl"), "--drive", ":SN"}, "--drive wants KEY:SERIAL"},
      {{CORVANE_SERVE_BINARY, "--webui", dir.file("webui.dl"), "--other", "x"}, "usage: corvane-serve"},
      {{CORVANE_SERVE_BINARY, "--webui"}, "usage: corvane-serve"},
      {{CORVANE_SERVE_BINARY, "--webui", dir.file("webui.dl"), dir.file("webui.dl")}, "usage: corvane-serve"},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.errFile = dir.file("err.txt");
    ChildProcess child(c.words, options);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(waitForChildEnd(child), 255);
    EXPECT_NE(readWholeFile(dir.file("err.txt")).find(c.line), std::string::npos)
        << readWholeFile(dir.file("err.txt"));
  }
}

TEST(CorvaneServeWebui, CurlSeesNoDriveOneAndSeveral) {
  struct Case {
    std::vector<std::string> drives;
    u32 items;
  } cases[] = {
      {{}, 0},
      {{"alpha:SN-1"}, 1},
      {{"alpha:SN-1", "gamma:SN-2", "<b>bold</b>:<img src=x onerror=alert(1)>$$(BODY)"}, 2},
  };
  for (const Case& c : cases) {
    int port = freeLoopbackPort();
    WebuiProcess webui(rewritingConfig(port), c.drives);
    ASSERT_TRUE(webui.listening) << webui.errors();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::string page = webui.curl(base + "/");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos) << page;
    EXPECT_EQ(countOf(page, "<li class=\"zindle\">"), c.items) << page;
    EXPECT_EQ(countOf(page, "No Zindle is inserted."), c.items == 0 ? 1u : 0u) << page;
    EXPECT_EQ(webui.curl(base + "/index.html").substr(page.find("\r\n\r\n")),
              page.substr(page.find("\r\n\r\n")));
    if (c.items > 0) {
      EXPECT_NE(page.find("<a href=\"" + base + "/bot/alpha\">alpha</a> <span class=\"serial\">SN-1</span>"),
                std::string::npos)
          << page;
      EXPECT_EQ(page.find("gamma"), std::string::npos) << page;
    }
    if (c.items > 1) {
      EXPECT_NE(page.find("<a href=\"" + base + "/bot/%3Cb%3Ebold%3C/b%3E\">&lt;b&gt;bold&lt;/b&gt;</a>"),
                std::string::npos)
          << page;
      EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;&#36;&#36;(BODY)"), std::string::npos) << page;
      EXPECT_EQ(page.find("<img"), std::string::npos) << page;
    }
  }
}

TEST(CorvaneServeWebui, CurlFollowsTheRewritesOfSiteAndPage) {
  int port = freeLoopbackPort();
  WebuiProcess webui(rewritingConfig(port), {"alpha:SN-1"});
  ASSERT_TRUE(webui.listening) << webui.errors();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::string target;
    std::string location;
  } cases[] = {
      {"/?page=help", "/seen/help"},
      {"/index.html?page=info", "/seen/info"},
      {"/?site=alpha&page=info", "/alpha-seen/info"},
      {"/index.html?site=alpha", "/alpha-seen/index.html"},
  };
  for (const Case& c : cases) {
    std::string answer = webui.curl(base + c.target);
    EXPECT_EQ(answer.rfind("HTTP/1.1 302", 0), 0u) << c.target << "\n" << answer;
    size_t location = answer.find("Location: ");
    ASSERT_NE(location, std::string::npos) << c.target << "\n" << answer;
    std::string value = answer.substr(location + 10, answer.find("\r\n", location) - location - 10);
    EXPECT_NE(value.find(c.location), std::string::npos) << c.target << ": " << value;
  }
}

// What a real browser makes of the page: the list items it builds, the links it follows,
// and no element or script from a drive's label or serial.
TEST(CorvaneServeWebui, BrowserShowsTheListedDrives) {
  if (!haveBrowser()) {
    GTEST_SKIP() << "chromium, chromium-driver or python3-selenium missing (scripts/install-deps.sh)";
  }
  struct Case {
    std::vector<std::string> drives;
    std::vector<std::string> items;  // as JSON fields of load_pages.py
  } cases[] = {
      {{}, {"{\"class\": \"none\", \"text\": \"No Zindle is inserted.\", \"href\": null, \"label\": null}"}},
      {{"alpha:SN-1"}, {"\"text\": \"alpha SN-1\", \"href\": \"BASE/bot/alpha\", \"label\": \"alpha\"}"}},
      {{"alpha:SN-1", "gamma:SN-2", "<b>bold</b>:<img src=x onerror=alert(1)>$$(BODY)"},
       {"\"text\": \"alpha SN-1\", \"href\": \"BASE/bot/alpha\", \"label\": \"alpha\"}",
        "\"text\": \"<b>bold</b> <img src=x onerror=alert(1)>$$(BODY)\", \"href\": "
        "\"BASE/bot/%3Cb%3Ebold%3C/b%3E\", \"label\": \"<b>bold</b>\"}"}},
  };
  for (const Case& c : cases) {
    int port = freeLoopbackPort();
    WebuiProcess webui(rewritingConfig(port), c.drives);
    ASSERT_TRUE(webui.listening) << webui.errors();
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    std::vector<std::string> pages =
        linesOf(webui.browse({base + "/", base + "/?page=help", base + "/?site=alpha&page=info"}));
    ASSERT_EQ(pages.size(), 3u);
    const std::string& index = pages[0];
    EXPECT_EQ(countOf(index, "{\"class\": "), c.items.size()) << index;
    size_t at = 0;
    for (std::string item : c.items) {
      for (size_t base_at = item.find("BASE"); base_at != std::string::npos; base_at = item.find("BASE")) {
        item.replace(base_at, 4, base);
      }
      size_t found = index.find(item, at);
      EXPECT_NE(found, std::string::npos) << item << "\n" << index;
      at = found == std::string::npos ? at : found;
    }
    EXPECT_NE(index.find("\"images\": 0, \"bold\": 0, \"alerted\": false"), std::string::npos) << index;
    // The redirect rules keep the query.
    EXPECT_NE(pages[1].find("\"url\": \"" + base + "/seen/help?page=help\""), std::string::npos) << pages[1];
    EXPECT_NE(pages[2].find("\"url\": \"" + base + "/alpha-seen/info?site=alpha&page=info\""),
              std::string::npos)
        << pages[2];
  }
}
