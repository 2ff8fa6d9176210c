#include "server/handlers/wbs_status_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "server/handlers/wbs_std_handlers.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"
#include "support/child_process.h"

namespace {

constexpr u32 kLoopback = 0x7f000001;

// A request as the parser leaves it, from a client at remoteAddr.
struct Request {
  explicit Request(const char* path, std::vector<std::pair<const char*, const char*>> args = {},
                   const char* host = "status.test", u32 remoteAddr = kLoopback) {
    WbsHttpRequest& request = *tx.request();
    request.setHost(host);
    request.port = 8080;
    request.path = request.pool.intern(path);
    request.remoteAddr = remoteAddr;
    std::vector<const char*> names;
    std::vector<const char*> values;
    for (const auto& [name, value] : args) {
      names.push_back(name);
      values.push_back(value);
    }
    request.setArgs(static_cast<u32>(names.size()), names.data(), values.data());
  }

  bool handledBy(StatusHandler& handler) {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    bool answered = handler.handle(&tx);
    errors = capture.text();
    return answered;
  }

  // The body without the terminating NUL that page answers carry.
  std::string body() const {
    const WbsString& content = tx.response().content;
    if (!content.isSet() || content.size() == 0) {
      return "";
    }
    EXPECT_EQ(content.text()[content.size() - 1], '\0');
    return std::string(content.text(), content.size() - 1);
  }

  WbsHttpTransaction tx;
  std::string errors;
};

std::string configured(StatusHandler& handler, const std::string& config) {
  QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
  EXPECT_TRUE(handler.configure(config.c_str(), nullptr));
  return capture.text();
}

// A server with both logs in a directory of its own, and a status handler that shows it.
struct StatusFixture {
  explicit StatusFixture(const std::string& handlerConfig = "") : config(serverConfig(dir)) {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server = std::make_unique<WbsWebServer>(config.root());
    handler.configure(handlerConfig.c_str(), nullptr);
    handler.setServer(server.get());
  }
  ~StatusFixture() {
    handler.setServer(nullptr);
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server.reset();
  }

  static std::string serverConfig(const TempDir& dir) {
    return "systemLogFile = \"" + dir.file("system.log") + "\"; accessLogFile = \"" + dir.file("access.log") +
           "\";";
  }

  void writeAccessLog(const std::vector<std::string>& lines) {
    std::ofstream out(dir.file("access.log"), std::ios::trunc | std::ios::binary);
    for (const std::string& line : lines) {
      out << line << "\n";
    }
  }

  TempDir dir;
  DlText config;
  std::unique_ptr<WbsWebServer> server;
  StatusHandler handler;
};

std::string logLine(const std::string& ip, const std::string& method, int code, const std::string& path,
                    const std::string& agent = "curl/8", const std::string& referrer = "") {
  std::string quotedReferrer = referrer.empty() ? "" : "\"" + referrer + "\"";
  return "2027-01-02 10:00:00," + ip + ",status.test:8080," + method + "," + std::to_string(code) +
         ",Std-File,\"" + path + "\",\"" + agent + "\"," + quotedReferrer;
}

// The path column of each row shown, in order.
std::vector<std::string> shownPaths(const std::string& body) {
  std::vector<std::string> paths;
  size_t at = 0;
  while ((at = body.find("<tr>\n", at)) != std::string::npos) {
    size_t cell = at;
    for (int i = 0; i < 7; ++i) {
      cell = body.find("<td>", cell) + 4;
    }
    paths.push_back(body.substr(cell, body.find("</td>", cell) - cell));
    at = cell;
  }
  return paths;
}

TEST(StatusHandler, ThePageTableAnswersItsPathsAndPassesTheRest) {
  StatusFixture fixture;
  struct PageCase {
    const char* path;
    const char* title;
  };
  for (const PageCase& page :
       {PageCase{"/", ": Index"}, PageCase{"/config", ": Config"}, PageCase{"/memory", ": Memory"},
        PageCase{"/symbols", ": Symbols"}, PageCase{"/spawn", ": Spawn"},
        PageCase{"/access_log", ": Access Log"}, PageCase{"/system_log", ": System Log"},
        PageCase{"/performance", ": Performance"}}) {
    Request request(page.path);
    ASSERT_TRUE(request.handledBy(fixture.handler)) << page.path;
    EXPECT_EQ(request.tx.response()->status, 200u);
    std::string body = request.body();
    EXPECT_NE(body.find(std::string("<title>Server Status") + page.title + "</title>"), std::string::npos)
        << page.path;
    EXPECT_NE(body.find("<li><a href=\"http://status.test:8080/performance\">Performance</a></li>"),
              std::string::npos)
        << page.path;
    EXPECT_EQ(body.find("$$("), std::string::npos) << page.path;
    EXPECT_EQ(body.find("<script src"), std::string::npos) << "nothing is loaded from elsewhere";
  }
  for (const char* path : {"/status", "/config/", "", "/Config"}) {
    Request request(path);
    EXPECT_FALSE(request.handledBy(fixture.handler)) << path;
  }
  Request answered("/config");
  answered.tx.response()->status = 404;
  EXPECT_FALSE(answered.handledBy(fixture.handler)) << "an answered request passes on";
}

TEST(StatusHandler, OnlyAllowedClientsSeeThePages) {
  StatusFixture loopbackOnly;
  Request outside("/config", {}, "status.test", 0x0a000002);
  EXPECT_FALSE(outside.handledBy(loopbackOnly.handler));
  Request inside("/config", {}, "status.test", 0x7f000002);
  EXPECT_TRUE(inside.handledBy(loopbackOnly.handler));

  StatusFixture lan("allowedClients = [\"^10\\\\.0\\\\.\"];");
  Request fromLan("/config", {}, "status.test", 0x0a000002);
  EXPECT_TRUE(fromLan.handledBy(lan.handler));
  Request fromLoopback("/config", {}, "status.test", kLoopback);
  EXPECT_FALSE(fromLoopback.handledBy(lan.handler)) << "the list replaces the default";
}

TEST(StatusHandler, PagesWithoutAServerOrLogsSaySo) {
  StatusHandler alone;
  configured(alone, "");
  for (const char* path : {"/config", "/access_log", "/system_log", "/performance"}) {
    Request request(path);
    ASSERT_TRUE(request.handledBy(alone)) << path;
    EXPECT_NE(request.body().find("Status handler has no server."), std::string::npos) << path;
  }
  DlText noLogs("");
  std::unique_ptr<WbsWebServer> server;
  {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server = std::make_unique<WbsWebServer>(noLogs.root());
  }
  alone.setServer(server.get());
  Request access("/access_log");
  ASSERT_TRUE(access.handledBy(alone));
  EXPECT_NE(access.body().find("Access log not configured."), std::string::npos);
  Request system("/system_log");
  ASSERT_TRUE(system.handledBy(alone));
  EXPECT_NE(system.body().find("System log not configured."), std::string::npos);
  alone.setServer(nullptr);
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  server.reset();
}

// The log of the filter cases, oldest first; the first line falls with the window's.
std::vector<std::string> filterLog() {
  return {logLine("10.0.0.9", "GET", 404, "/dropped"),
          logLine("10.0.0.2", "GET", 200, "/a"),
          logLine("10.0.0.2", "POST", 404, "/b"),
          logLine("127.0.0.1", "GET", 404, "/c", "curl/8", "http://ref.test/"),
          logLine("10.0.0.3", "GET", 302, "/d", "Googlebot/2.1"),
          logLine("10.0.0.3", "GET", 500, "/e.css"),
          logLine("10.0.0.4", "GET", 403, "/f", "Googlebot/2.1", "http://ref.test/"),
          logLine("10.0.0.4", "HEAD", 204, "/g")};
}

struct FilterCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> args;
  std::vector<std::string> paths;
  const char* filterLine;
};

TEST(StatusHandler, TheFiltersChooseTheRowsNewestFirst) {
  StatusFixture fixture("selfIPs = \"^127\\\\.\"; bots = [\"[Bb]ot\"]; boring = \"\\\\.css$\";");
  fixture.writeAccessLog(filterLog());
  const FilterCase cases[] = {
      {"no filter", {}, {"/g", "/f", "/e.css", "/d", "/c", "/b", "/a"}, "<p></p>\n"},
      {"40x and GET",
       {{"responseCode", "40x"}, {"method", "GET"}},
       {"/f", "/c"},
       "<p>Reponse code 40x, Method GET, </p>\n"},
      {"20x", {{"responseCode", "20x"}}, {"/g", "/a"}, "<p>Reponse code 20x, </p>\n"},
      {"an exact 404", {{"responseCode", "404"}}, {"/c", "/b"}, "<p>Reponse code 404, </p>\n"},
      {"a code that is no number", {{"responseCode", "abc"}}, {}, "<p>Reponse code abc, </p>\n"},
      {"botsOnly", {{"botsOnly", "true"}}, {"/f", "/d"}, "<p>Bots Only, </p>\n"},
      {"botsOnly and noBots",
       {{"botsOnly", "true"}, {"noBots", "true"}},
       {},
       "<p>No Bots, Bots Only, </p>\n"},
      {"noSelf", {{"noSelf", "true"}}, {"/g", "/f", "/e.css", "/d", "/b", "/a"}, "<p>No Self, </p>\n"},
      {"noBoring", {{"noBoring", "true"}}, {"/g", "/f", "/d", "/c", "/b", "/a"}, "<p>No Boring, </p>\n"},
      {"hasReferrer", {{"hasReferrer", "true"}}, {"/f", "/c"}, "<p>Has Referrer, </p>\n"},
      {"a switch is on for exactly true",
       {{"hasReferrer", "yes"}, {"noBots", "TRUE"}},
       {"/g", "/f", "/e.css", "/d", "/c", "/b", "/a"},
       "<p></p>\n"},
      {"empty fields filter nothing",
       {{"responseCode", ""}, {"method", ""}},
       {"/g", "/f", "/e.css", "/d", "/c", "/b", "/a"},
       "<p></p>\n"},
  };
  for (const FilterCase& c : cases) {
    Request request("/access_log", c.args);
    ASSERT_TRUE(request.handledBy(fixture.handler)) << c.name;
    std::string body = request.body();
    EXPECT_EQ(shownPaths(body), c.paths) << c.name;
    EXPECT_NE(body.find(c.filterLine), std::string::npos) << c.name << "\n" << body;
    EXPECT_NE(body.find("Access log: " + fixture.dir.file("access.log") + "<br/>"), std::string::npos);
    EXPECT_NE(body.find("id=\"statusRecordForm\""), std::string::npos) << "the filter forms";
    EXPECT_NE(body.find("id=\"statusColumnForm\""), std::string::npos);
  }
}

TEST(StatusHandler, TheRowsAreLimited) {
  StatusFixture fixture;
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) {
    ten.push_back(logLine("10.0.0.2", "GET", 200, "/" + std::to_string(i)));
  }
  fixture.writeAccessLog(ten);
  Request fewRows("/access_log");
  ASSERT_TRUE(fewRows.handledBy(fixture.handler));
  std::vector<std::string> paths = shownPaths(fewRows.body());
  ASSERT_EQ(paths.size(), 9u);
  EXPECT_EQ(paths.front(), "/9");
  EXPECT_EQ(paths.back(), "/1");

  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i) {
    many.push_back(logLine("10.0.0.2", "GET", 200, "/" + std::to_string(i)));
  }
  fixture.writeAccessLog(many);
  Request manyRows("/access_log");
  ASSERT_TRUE(manyRows.handledBy(fixture.handler));
  paths = shownPaths(manyRows.body());
  ASSERT_EQ(paths.size(), StatusHandler::kMaxLogRows);
  EXPECT_EQ(paths.front(), "/399");
  EXPECT_EQ(paths.back(), "/100");
}

TEST(StatusHandler, LogFieldsAreReadBackAndShownEscaped) {
  StatusFixture fixture;
  fixture.writeAccessLog({logLine("10.0.0.1", "GET", 200, "/first"),
                          logLine("10.0.0.2", "GET", 200, "/q\\\"uote, and a comma", "Mozilla <script>&"),
                          logLine("10.0.0.2", "GET", 200, "/back\\slash\\n", "$$(STATUS_PAGE)"),
                          "2027-01-02 10:00:00,10.0.0.2,status.test,GET,200,Std-File,\"/eight\",\"agent\""});
  Request request("/access_log");
  ASSERT_TRUE(request.handledBy(fixture.handler));
  std::string body = request.body();
  EXPECT_EQ(shownPaths(body), (std::vector<std::string>{"/back\\slash\\n", "/q&quot;uote, and a comma"}));
  EXPECT_NE(body.find("<td>Mozilla &lt;script&gt;&amp;</td>"), std::string::npos);
  EXPECT_EQ(body.find("<script>&"), std::string::npos);
  EXPECT_NE(body.find("<td>&#36;&#36;(STATUS_PAGE)</td>"), std::string::npos) << body;
  EXPECT_EQ(request.errors,
            "Malformed log entry: \"2027-01-02 10:00:00,10.0.0.2,status.test,GET,200,Std-File,\"/eight\","
            "\"agent\"\"\n"
            "   pDate:     2027-01-02 10:00:00\n   pIp:       10.0.0.2\n   pHost:     status.test\n"
            "   pMethod:   GET\n   pResponse: 200\n   pHandler:  Std-File\n   pPath:     /eight\n"
            "   pAgent:    agent\n   pReferrer: \n");
}

TEST(StatusHandler, HostileArgumentsAndHostAreEscaped) {
  StatusFixture fixture;
  fixture.writeAccessLog({logLine("10.0.0.1", "GET", 200, "/first")});
  Request request("/access_log", {{"responseCode", "<script>x</script>"}, {"method", "\"><img src=x>"}},
                  "evil\"><b>host");
  ASSERT_TRUE(request.handledBy(fixture.handler));
  std::string body = request.body();
  EXPECT_NE(
      body.find("<p>Reponse code &lt;script&gt;x&lt;/script&gt;, Method &quot;&gt;&lt;img src=x&gt;, </p>"),
      std::string::npos)
      << body;
  EXPECT_EQ(body.find("<script>x"), std::string::npos);
  EXPECT_EQ(body.find("<img src=x>"), std::string::npos);
  EXPECT_EQ(body.find("<b>host"), std::string::npos);
}

TEST(StatusHandler, TheHistoryKeepsTheNewest251Lines) {
  StatusFixture fixture;
  for (u32 i = 0; i < 300; ++i) {
    fixture.handler.sample();
  }
  EXPECT_EQ(fixture.handler.historyCount(), StatusHandler::kHistoryLines);
  Request spawn("/spawn");
  ASSERT_TRUE(spawn.handledBy(fixture.handler));
  std::string body = spawn.body();
  size_t begin = body.find("<pre>");
  size_t end = body.find("</pre>", begin);
  ASSERT_NE(begin, std::string::npos);
  std::string pre = body.substr(begin + 5, end - begin - 5);
  EXPECT_EQ(std::count(pre.begin(), pre.end(), '\n'), static_cast<long>(StatusHandler::kHistoryLines));

  StatusHandler withoutServer;
  withoutServer.sample();
  EXPECT_EQ(withoutServer.historyCount(), 0u) << "nothing is recorded without a server";
}

TEST(StatusHandler, TheBuiltInLibraryMakesIt) {
  WbsRequestHandler* handler = wbsStdCreateRequestHandler("Std-Status");
  ASSERT_NE(handler, nullptr);
  EXPECT_NE(dynamic_cast<StatusHandler*>(handler), nullptr);
  EXPECT_TRUE(wbsStdDestroyRequestHandler(handler));
}

}  // namespace
