// The index page in process: the handler's paths and rewrites, the listed drives, the
// escaping of what drives and clients send, and the library's three functions.
#include "webui/vexo_index.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vexo_webui_fixture.h"

namespace {

// Occurrences of part in text.
u32 countOf(const std::string& text, const std::string& part) {
  u32 count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

struct Answer {
  u32 status = 0;
  std::string page;
};

Answer getPage(WebuiSite& site, const std::string& target, const std::string& host = "localhost") {
  WbsHttpTransaction tx;
  Answer answer;
  if (!parseGet(*site.server, tx, target, host)) {
    return answer;
  }
  WbsWorkerState state;
  QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
  site.server->handleTransaction(&tx, &state);
  const WbsHttpResponse& response = *tx.response();
  answer.status = response.status;
  if (response.content.isSet()) {
    EXPECT_EQ(response.content.text()[response.content.size() - 1], '\0') << "a page carries its NUL";
    answer.page.assign(response.content.text(), response.content.size() - 1);
  }
  return answer;
}

TEST(VexoIndex, RootQueriesRewriteAndOtherPathsPass) {
  WebuiSite site;
  VexoIndex index;
  ASSERT_TRUE(index.configure("templateFile = \"index.tpl\";", site.directory().c_str()));
  struct Case {
    const char* target;
    const char* host;  // the rewritten host, null: none
    const char* path;  // the rewritten path, null: none
  } cases[] = {
      {"/index.html?site=alpha", "alpha", nullptr},
      {"/?site=alpha&page=info", "alpha", "/info"},
      {"/?page=help", nullptr, "/help"},
      {"/other", nullptr, nullptr},
      {"/index.htm", nullptr, nullptr},
      {"/other?site=alpha", nullptr, nullptr},
      {"/?site=alpha:9293&page=x", "alpha:9293", "/x"},
      {"/?site=user@evil&page=x", nullptr, nullptr},
      {"/?site=a%2Fb", nullptr, nullptr},
      {"/?page=..%2F..%2Fetc%2Fpasswd", nullptr, "/../../etc/passwd"},
  };
  for (const Case& c : cases) {
    WbsHttpTransaction tx;
    ASSERT_TRUE(parseGet(*site.server, tx, c.target)) << c.target;
    EXPECT_FALSE(index.handle(&tx)) << c.target;
    const WbsHttpRequest& request = *tx.request();
    EXPECT_EQ(request.rewriteHost.isSet() ? request.rewriteHost.text() : "-",
              std::string(c.host ? c.host : "-"))
        << c.target;
    EXPECT_EQ(request.rewritePath.isSet() ? request.rewritePath.text() : "-",
              std::string(c.path ? c.path : "-"))
        << c.target;
    EXPECT_FALSE(tx.response()->content.isSet()) << c.target;
  }
}

TEST(VexoIndex, PageWithoutDrivesHoldsTheNoneText) {
  WebuiSite site;
  for (const char* target : {"/", "/index.html"}) {
    Answer answer = getPage(site, target);
    EXPECT_EQ(answer.status, 200u) << target;
    EXPECT_NE(answer.page.find("<ul><li class=\"none\">No Zindle 80</li>"), std::string::npos) << answer.page;
    EXPECT_EQ(countOf(answer.page, "<li"), 1u) << answer.page;
  }
}

TEST(VexoIndex, ListsTheHostedDrivesInOrderWithTheirSerials) {
  WebuiSite site;
  site.insert("alpha", "SN-1");
  site.insert("gamma", "SN-2");  // names no host
  site.insert("<b>bold</b>", "<img src=x onerror=alert(1)>$$(BODY)");
  for (int round = 0; round < 2; ++round) {  // items never pile up across requests
    Answer answer = getPage(site, "/");
    ASSERT_EQ(answer.status, 200u);
    EXPECT_EQ(countOf(answer.page, "<li>"), 2u) << answer.page;
    EXPECT_EQ(answer.page.find("No Zindle"), std::string::npos);
    EXPECT_EQ(answer.page.find("gamma"), std::string::npos);
    size_t alpha = answer.page.find("<li><a href=\"http://localhost/bot/alpha\">alpha</a> [SN-1]</li>");
    size_t bold =
        answer.page.find("<a href=\"http://localhost/bot/%3Cb%3Ebold%3C/b%3E\">&lt;b&gt;bold&lt;/b&gt;</a>");
    EXPECT_NE(alpha, std::string::npos) << answer.page;
    EXPECT_NE(bold, std::string::npos) << answer.page;
    EXPECT_LT(alpha, bold);
    EXPECT_NE(answer.page.find("[&lt;img src=x onerror=alert(1)&gt;&#36;&#36;(BODY)]"), std::string::npos)
        << answer.page;
    EXPECT_EQ(answer.page.find("<img"), std::string::npos);
    EXPECT_EQ(answer.page.find("<b>"), std::string::npos);
  }
}

TEST(VexoIndex, LinksFollowTheHostAndPortAskedFor) {
  WebuiSite site;
  site.insert("alpha", "SN-1");
  Answer answer = getPage(site, "/", "127.0.0.1:9293");
  // The request came "on port 80" (the fixture), so the Host's port is what the link keeps
  // only when the server serves it; the address is the effective one either way.
  EXPECT_NE(answer.page.find("href=\"http://127.0.0.1"), std::string::npos) << answer.page;
  EXPECT_NE(answer.page.find("/bot/alpha\">alpha</a>"), std::string::npos) << answer.page;
}

TEST(VexoIndex, RemovedDrivesLeaveThePage) {
  WebuiSite site;
  site.insert("alpha", "SN-1");
  vexoBotManager.removeForTesting(QoSymbol("alpha"));
  Answer answer = getPage(site, "/");
  EXPECT_NE(answer.page.find("No Zindle"), std::string::npos) << answer.page;
}

TEST(VexoIndex, WithoutARunningServerNoDriveIsListed) {
  WebuiSite site;
  site.insert("alpha", "SN-1");
  VexoIndex index;
  ASSERT_TRUE(index.configure("templateFile = \"index.tpl\";", site.directory().c_str()));
  vexoSetWebServerForTesting(nullptr);
  WbsHttpTransaction tx;
  ASSERT_TRUE(parseGet(*site.server, tx, "/"));
  EXPECT_TRUE(index.handle(&tx));
  EXPECT_NE(std::string(tx.response()->content.text()).find("No Zindle"), std::string::npos);
}

TEST(VexoIndex, ConfigureFailsWithoutItsTemplate) {
  TempDir empty;
  struct Case {
    const char* config;
    const char* lines;
  } cases[] = {
      {"", "Failed to configure template for VexoIndex\n"},
      {"templateFile = \"missing.tpl\";",
       "Failed to read template file: missing.tpl\nFailed to configure template for VexoIndex\n"},
  };
  for (const Case& c : cases) {
    VexoIndex index;
    QoCaptureSink lines(qoErr, QoCaptureSink::kSilence);
    EXPECT_FALSE(index.configure(c.config, empty.path().c_str()));
    EXPECT_EQ(lines.text(), c.lines);
  }
}

TEST(VexoIndex, MissingSectionsWarnAndStillAnswer) {
  TempDir dir;
  std::ofstream(dir.file("bare.tpl")) << "[PAGE]\n<p>$$(BODY)</p>\n";
  VexoIndex index;
  ASSERT_TRUE(index.configure("templateFile = \"bare.tpl\";", dir.path().c_str()));
  WebuiSite site;
  WbsHttpTransaction tx;
  ASSERT_TRUE(parseGet(*site.server, tx, "/"));
  QoCaptureSink lines(qoErr, QoCaptureSink::kSilence);
  EXPECT_TRUE(index.handle(&tx));
  EXPECT_EQ(tx.response()->status, 200u);
  EXPECT_STREQ(tx.response()->content.text(), "<p></p>\n");
  EXPECT_NE(lines.text().find("Warning: macro not found: \"INDEX_PAGE\""), std::string::npos) << lines.text();
}

TEST(VexoHandlerLib, MakesExactlyVexoIndex) {
  const char** types = vexoListRequestHandlerTypes();
  ASSERT_STREQ(types[0], "VexoIndex");
  EXPECT_EQ(types[1], nullptr);
  WbsRequestHandler* handler = vexoCreateRequestHandler("VexoIndex");
  EXPECT_NE(dynamic_cast<VexoIndex*>(handler), nullptr);
  EXPECT_TRUE(vexoDestroyRequestHandler(handler));
  EXPECT_TRUE(vexoDestroyRequestHandler(nullptr));
  for (const char* other : {"vexoindex", "VexoIndex ", "", "Std-File"}) {
    EXPECT_EQ(vexoCreateRequestHandler(other), nullptr) << other;
  }
  EXPECT_EQ(vexoCreateRequestHandler(nullptr), nullptr);
}

}  // namespace
