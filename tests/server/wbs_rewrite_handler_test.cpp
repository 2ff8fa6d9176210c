#include "server/handlers/wbs_rewrite_handler.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "server/handlers/wbs_std_handlers.h"
#include "server/wbs_transaction.h"

namespace {

// A handler configured from a "config" block; the lines it wrote on qoErr are kept.
struct ConfiguredHandler {
  explicit ConfiguredHandler(const std::string& config, const char* fileRoot = nullptr) {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    configured = handler.configure(config.c_str(), fileRoot);
    errors = capture.text();
  }

  RewriteHandler handler;
  bool configured = false;
  std::string errors;
};

std::string withRules(const std::string& rules) { return "rule = " + rules + ";"; }

// A request as the parser leaves it: host lower-cased, path decoded, query as sent.
struct Request {
  Request(const char* host, u32 port, const char* path, const char* query = nullptr) {
    WbsHttpRequest& request = *tx.request();
    request.setHost(host);
    request.port = port;
    request.path = request.pool.intern(path);
    request.setQuery(query);
  }

  // The handler's answer, with its qoErr lines.
  bool handledBy(RewriteHandler& handler) {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    bool answered = handler.handle(&tx);
    errors = capture.text();
    return answered;
  }

  std::string location() const {
    const WbsString& location = tx.response().location;
    return location.isSet() ? location.text() : "(none)";
  }
  std::string body() const {
    const WbsString& content = tx.response().content;
    return content.isSet() ? std::string(content.text(), content.size()) : "";
  }
  std::string rewrite(const WbsString& field) const { return field.isSet() ? field.text() : "(none)"; }

  WbsHttpTransaction tx;
  std::string errors;
};

struct RewriteCase {
  const char* name;
  const char* rules;
  const char* host;
  u32 port;
  const char* path;
  const char* query;
  // Redirects: the status and the Location ("(none)" without one).
  bool answered;
  u32 status;
  const char* location;
  // Rewrites in place.
  const char* rewriteHost;
  const char* rewritePath;
  u32 rewritePort;
};

const RewriteCase kRewriteCases[] = {
    {"301 keeps the arguments", R"R([["/old/(.*)", "redirect", "/new/$$1"]])R", "example.org", 80, "/old/a",
     "x=1", true, 301, "/new/a?x=1", "(none)", "(none)", 0},
    {"strip-args drops them", R"R([["/old/(.*)", "redirect strip-args", "/new/$$1"]])R", "example.org", 80,
     "/old/a", "x=1", true, 301, "/new/a", "(none)", "(none)", 0},
    {"302", R"R([["/old/(.*)", "302-redirect", "/new/$$1"]])R", "example.org", 80, "/old/a", nullptr, true,
     302, "/new/a", "(none)", "(none)", 0},
    {"303", R"R([["/old/(.*)", "303-redirect", "/new/$$1"]])R", "example.org", 80, "/old/a", nullptr, true,
     303, "/new/a", "(none)", "(none)", 0},
    {"307", R"R([["/old/(.*)", "307-redirect", "/new/$$1"]])R", "example.org", 80, "/old/a", nullptr, true,
     307, "/new/a", "(none)", "(none)", 0},
    {"200 sends no Location", R"R([["/old/(.*)", "200-redirect", "/new/$$1"]])R", "example.org", 80, "/old/a",
     "x=1", true, 200, "(none)", "(none)", "(none)", 0},
    {"the whole path must match", R"R([["/old/(.*)", "redirect", "/new/$$1"]])R", "example.org", 80,
     "/older/a", nullptr, false, 0, "(none)", "(none)", "(none)", 0},
    {"a host rule sees the port", R"R([["alpha:8080", "host 302-redirect", "beta"]])R", "alpha", 8080, "/p",
     "q", true, 302, "http://beta:8080/p?q", "(none)", "(none)", 0},
    {"a host rule without the port misses on 8080", R"R([["alpha", "host 302-redirect", "beta"]])R", "alpha",
     8080, "/p", nullptr, false, 0, "(none)", "(none)", "(none)", 0},
    {"a new host ending in :80 drops the port", R"R([["alpha(:[0-9]+)?", "host redirect", "beta:80"]])R",
     "alpha", 8080, "/p", nullptr, true, 301, "http://beta/p", "(none)", "(none)", 0},
    {"a new host names its own port", R"R([["alpha", "host redirect", "beta:9090"]])R", "alpha", 80, "/p",
     nullptr, true, 301, "http://beta:9090/p", "(none)", "(none)", 0},
    {"host and path in one text", R"R([["([a-z]+)(/.*)", "host path redirect", "$$1.example", "/x$$2"]])R",
     "alpha", 80, "/p", nullptr, true, 301, "http://alpha.example/x/p", "(none)", "(none)", 0},
    {"three strings with host path: the template is the host's",
     R"R([["alpha/(.*)", "host path redirect", "beta"]])R", "alpha", 80, "/p", nullptr, true, 301,
     "http://beta/p", "(none)", "(none)", 0},
    {"a 302 chain sees the earlier path; 301 and rewrite rules are passed over",
     R"R([["/a(.*)", "302-redirect", "/b$$1"], ["/b(.*)", "302-redirect", "/c$$1"],
        ["/c(.*)", "301-redirect", "/d"], ["/c(.*)", "rewrite", "/e"]])R",
     "example.org", 80, "/a1", nullptr, true, 302, "/c1", "(none)", "(none)", 0},
    {"no flag word: 301", R"R([["/old", "", "/new"]])R", "example.org", 80, "/old", nullptr, true, 301,
     "/new", "(none)", "(none)", 0},
    {"host rewrite", R"R([["alpha", "host rewrite", "beta"]])R", "alpha", 80, "/p", "x=1", false, 0, "(none)",
     "beta", "(none)", 0},
    {"path rewrite", R"R([["/a/(.*)", "rewrite", "/b/$$1"]])R", "example.org", 80, "/a/x", "k=v", false, 0,
     "(none)", "(none)", "/b/x", 0},
    {"a rewrite names port 80 whatever the request came on",
     R"R([["alpha:8080", "host rewrite", "beta:80"]])R", "alpha", 8080, "/p", nullptr, false, 0, "(none)",
     "beta", "(none)", 80},
    {"a rewrite stops the rules", R"R([["/a", "rewrite", "/b"], ["/b", "redirect", "/c"]])R", "example.org",
     80, "/a", nullptr, false, 0, "(none)", "(none)", "/b", 0},
    {"a rewrite after a redirect is passed over",
     R"R([["/a", "302-redirect", "/b"], ["/b", "rewrite", "/c"]])R", "example.org", 80, "/a", nullptr, true,
     302, "/b", "(none)", "(none)", 0},
    {"a host that is not plain is refused",
     R"R([["([a-z]+)/go/(.*)", "host path 302-redirect", "$$2", "/"]])R", "alpha", 80,
     "/go/evil.example@alpha", nullptr, false, 0, "(none)", "(none)", "(none)", 0},
};

void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RewriteRules : public testing::TestWithParam<RewriteCase> {};

TEST_P(RewriteRules, AnswerOrRewrite) {
  const RewriteCase& c = GetParam();
  ConfiguredHandler configured(withRules(c.rules));
  ASSERT_TRUE(configured.configured) << configured.errors;
  Request request(c.host, c.port, c.path, c.query);
  EXPECT_EQ(request.handledBy(configured.handler), c.answered);
  const WbsHttpResponse& response = *request.tx.response();
  EXPECT_EQ(response.status, c.status);
  EXPECT_EQ(request.location(), c.location);
  const WbsHttpRequest& rewritten = *request.tx.request();
  EXPECT_EQ(request.rewrite(rewritten.rewriteHost), c.rewriteHost);
  EXPECT_EQ(request.rewrite(rewritten.rewritePath), c.rewritePath);
  EXPECT_EQ(rewritten.rewritePort, c.rewritePort);
  if (c.answered) {
    EXPECT_STREQ(response.mimeType, "text/html");
    EXPECT_NE(request.body().find("This page has moved to:"), std::string::npos);
  }
  // A rewrite keeps the request's own arguments.
  EXPECT_STREQ(rewritten.query, c.query);
}

INSTANTIATE_TEST_SUITE_P(Table, RewriteRules, testing::ValuesIn(kRewriteCases),
                         [](const testing::TestParamInfo<RewriteCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(RewriteHandler, ThePageLinksToTheLocationAndEndsInItsNul) {
  ConfiguredHandler configured(withRules(R"R(["/old", "303-redirect", "/new"])R"));
  Request request("example.org", 80, "/old", "a=1&b=2");
  ASSERT_TRUE(request.handledBy(configured.handler));
  std::string body = request.body();
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.back(), '\0');
  EXPECT_EQ(body.find('\0'), body.size() - 1);
  EXPECT_NE(body.find("<title>303 See Other</title>"), std::string::npos) << body;
  EXPECT_NE(body.find("<a href=\"/new?a=1&amp;b=2\">/new?a=1&amp;b=2</a>"), std::string::npos) << body;
}

// The path and query a client sends reach the Location percent-encoded and the page
// HTML-escaped: no header line of theirs, no markup, no template variable.
TEST(RewriteHandler, HostilePathsStayInert) {
  struct Hostile {
    const char* path;
    const char* query;
    const char* location;
  };
  const Hostile cases[] = {
      {"/x\r\nSet-Cookie: a=b", nullptr, "/new/x%0D%0ASet-Cookie%3A%20a=b"},
      {"/<script>alert(1)</script>", nullptr, "/new/%3Cscript%3Ealert%281%29%3C/script%3E"},
      {"/$$(REQ_HOST)$$(STD_STYLE)", nullptr, "/new/%24%24%28REQ_HOST%29%24%24%28STD_STYLE%29"},
      {"/x", "a=\"><b>\r\n&c=%0D%0A", "/new/x?a=%22%3E%3Cb%3E%0D%0A&c=%0D%0A"},
      {"/100%", nullptr, "/new/100%25"},
  };
  ConfiguredHandler configured(withRules(R"R(["/(.*)", "302-redirect", "/new/$$1"])R"));
  for (const Hostile& c : cases) {
    Request request("example.org", 80, c.path, c.query);
    ASSERT_TRUE(request.handledBy(configured.handler)) << c.path;
    EXPECT_EQ(request.location(), c.location);
    std::string body = request.body();
    EXPECT_EQ(body.find("<script"), std::string::npos) << body;
    EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
    EXPECT_EQ(body.find("example.org"), std::string::npos) << body;
    EXPECT_EQ(body.find("$$("), std::string::npos) << body;
  }
}

// Whatever byte a client puts into the path or the query, the Location holds only bytes
// that a URL may carry as they stand, and the page none that could open markup.
TEST(RewriteHandler, EveryByteOfAPathOrQueryIsEncoded) {
  ConfiguredHandler configured(withRules(R"R(["/(.*)", "302-redirect", "/new/$$1"])R"));
  const std::string urlBytes = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~/?&=%+";
  for (u32 byte = 1; byte < 256; ++byte) {
    std::string text(1, static_cast<char>(byte));
    Request request("example.org", 80, ("/" + text).c_str(), ("q=" + text).c_str());
    ASSERT_TRUE(request.handledBy(configured.handler)) << byte;
    std::string location = request.location();
    EXPECT_EQ(location.find_first_not_of(urlBytes), std::string::npos) << byte << ": " << location;
    std::string body = request.body();
    std::string link = body.substr(body.find("<pre>") + 5);
    link = link.substr(0, link.find("</pre>"));
    EXPECT_EQ(link.find_first_of("<>\"'", link.find('>') + 1), link.find("</a>")) << link;
  }
}

// A location without a host must not name another server ("//name" does), and a path
// after a new host must not run on into the host name.
TEST(RewriteHandler, LocationsCannotNameAnotherServer) {
  {
    ConfiguredHandler configured(withRules(R"R(["/(.*)", "302-redirect", "/$$1"])R"));
    Request request("example.org", 80, "///evil.example/x");
    ASSERT_TRUE(request.handledBy(configured.handler));
    EXPECT_EQ(request.location(), "/evil.example/x");
  }
  {
    ConfiguredHandler configured(withRules(R"R(["alpha/(.*)", "host path 302-redirect", "beta", "$$1"])R"));
    Request request("alpha", 80, "/@evil.example/x");
    ASSERT_TRUE(request.handledBy(configured.handler));
    EXPECT_EQ(request.location(), "http://beta/%40evil.example/x");
  }
}

TEST(RewriteHandler, RefusesAHostThatIsNotPlain) {
  ConfiguredHandler configured(withRules(R"R(["([a-z]+)/go/(.*)", "host path rewrite", "$$2", "/"])R"));
  for (const char* target : {"a/b", "a@b", "a\\b", "a\rb", "a b", "a:0", "a:65536", "a:", ":80", ""}) {
    Request request("alpha", 80, (std::string("/go/") + target).c_str());
    EXPECT_FALSE(request.handledBy(configured.handler)) << target;
    EXPECT_FALSE(request.tx.request()->rewriteHost.isSet()) << target;
    EXPECT_NE(request.errors.find("not a plain host name"), std::string::npos) << target;
    EXPECT_EQ(request.errors.find('\r'), std::string::npos);
  }
  for (const char* target : {"beta", "beta.example:8080", "b-1_x:1", "b:65535"}) {
    Request request("alpha", 80, (std::string("/go/") + target).c_str());
    EXPECT_FALSE(request.handledBy(configured.handler));
    EXPECT_TRUE(request.tx.request()->rewriteHost.isSet()) << target;
  }
}

TEST(RewriteHandler, ConfigurationMessages) {
  struct Config {
    std::string config;
    bool configured;
    u32 rules;
    // The end of the qoErr text.
    std::string errors;
  };
  const Config cases[] = {
      {"", false, 0, "failed to initialize Std-Rewrite. No rewrite rules given.\n"},
      {"rule = \"/a\";", false, 0, "failed to initialize Std-Rewrite. No rewrite rules given.\n"},
      {withRules(R"R(["/a", "302-redirect", "/b"])R"), true, 1, ""},
      {"templateFile = \"missing.tpl\";" + withRules(R"R(["/a", "302-redirect", "/b"])R"), false, 0,
       "Failed to configure template for Std-Rewrite\n"},
      {withRules(R"R([1, ["/a", "302-redirect", "/b"], {x = 1;}, ["/c", "rewrite", "/d"]])R"), true, 2, ""},
      {withRules(R"R([["/a", "302-redirect bogus", "/b"]])R"), true, 1,
       "Found invalid rewrite rule flag: bogus\n"},
  };
  for (const Config& c : cases) {
    ConfiguredHandler configured(c.config, "/nonexistent");
    EXPECT_EQ(configured.configured, c.configured) << c.config;
    EXPECT_EQ(configured.handler.ruleCount(), c.rules) << c.config;
    const std::string& errors = configured.errors;
    EXPECT_TRUE(errors.size() >= c.errors.size() &&
                errors.compare(errors.size() - c.errors.size(), c.errors.size(), c.errors) == 0)
        << c.config << "\n"
        << errors;
    EXPECT_EQ(c.errors.empty(), errors.empty()) << c.config << "\n" << errors;
  }
}

TEST(RewriteHandler, DropsRulesThatCannotWork) {
  ConfiguredHandler configured(withRules(R"R([["/a(", "redirect", "/b"], ["/a", "redirect"]])R"));
  EXPECT_TRUE(configured.configured);
  EXPECT_EQ(configured.handler.ruleCount(), 0u);
  std::string& errors = configured.errors;
  ASSERT_EQ(errors.rfind("Invalid rewrite rule: RewriteRule: ", 0), 0u) << errors;
  EXPECT_NE(errors.find(", path: \"/b\", flags: 301-redirect path \n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Invalid rewrite rule: ", 1), std::string::npos) << errors;
  EXPECT_NE(errors.find(", flags: 301-redirect path \n", errors.find("Invalid rewrite rule: ", 1)),
            std::string::npos)
      << errors;
}

TEST(RewriteRule, WarningsAndTheDump) {
  struct Warned {
    const char* flags;
    const char* second;
    const char* warning;
    const char* dumpEnd;
  };
  const Warned cases[] = {
      {"", nullptr, "Warning: Rewrite rule must have at least one rewrite flag set. Assuming 301.\n",
       ", path: \"/b\", flags: 301-redirect path "},
      {"path 302-redirect", "/c",
       "Warning: HOST and PATH strings given. Flags should be set to host and path.\n",
       ", host: \"/b\", path: \"/c\", flags: 302-redirect host path "},
      {"host path rewrite strip-args", "/c", "",
       ", host: \"/b\", path: \"/c\", flags: rewrite host path strip-args "},
      {"200-redirect 307-redirect 303-redirect", nullptr, "",
       ", path: \"/b\", flags: 303-redirect 307-redirect 200-redirect path "},
  };
  for (const Warned& c : cases) {
    QoCaptureSink capture(qoErr, QoCaptureSink::kSilence);
    RewriteRule rule("/a", c.flags, "/b", c.second);
    std::string errors = capture.text();
    EXPECT_EQ(errors.rfind(c.warning, 0), 0u) << errors;
    QoCbuf dump;
    dump << rule;
    std::string text = dump.buffer();
    EXPECT_EQ(text.rfind("RewriteRule: ", 0), 0u) << text;
    ASSERT_GE(text.size(), std::strlen(c.dumpEnd));
    EXPECT_EQ(text.substr(text.size() - std::strlen(c.dumpEnd)), c.dumpEnd);
    if (*c.warning != '\0') {
      EXPECT_NE(errors.find("\nRewriteRule: "), std::string::npos) << errors;
    }
  }
}

// A page template of one's own sees every redirect variable, escaped.
TEST(RewriteHandler, TheRedirectVariablesOfAPageTemplate) {
  char pattern[] = "/tmp/wbs_rewrite_XXXXXX";
  std::string directory = mkdtemp(pattern);
  std::ofstream(directory + "/redirect.tpl")
      << "[REDIRECT_PAGE]\nH=$$(REDIRECT_HOST) P=$$(REDIRECT_PORT) PATH=$$(REDIRECT_PATH) "
         "RP=$$(REWRITE_PATH) L=$$(REDIRECT_LOCATION) S=$$(REDIRECT_STATUS)";
  ConfiguredHandler configured(
      "templateFile = \"redirect.tpl\";" + withRules(R"R(["alpha:8080/(.*)", "host path 307-redirect",
                                                "beta:81", "/<$$1>"])R"),
      directory.c_str());
  ASSERT_TRUE(configured.configured) << configured.errors;
  Request request("alpha", 8080, "/x&y", "q=1");
  ASSERT_TRUE(request.handledBy(configured.handler));
  std::string body = request.body();
  EXPECT_EQ(std::string(body.c_str()),
            "H=beta P=81 PATH=/&lt;x&amp;y&gt;?q=1 RP=/&lt;x&amp;y&gt; "
            "L=http://beta:81/%3Cx&amp;y%3E?q=1 S=307 Temporary Redirect");
  std::filesystem::remove_all(directory);
}

TEST(RewriteHandler, ManyWorkersShareOneHandler) {
  ConfiguredHandler configured(withRules(R"R([["/old/(.*)", "302-redirect", "/new/$$1"],
                                             ["/a/(.*)", "rewrite", "/b/$$1"]])R"));
  std::vector<std::thread> workers;
  std::vector<int> failures(4, 0);
  for (u32 w = 0; w < failures.size(); ++w) {
    workers.emplace_back([&, w] {
      for (u32 i = 0; i < 200; ++i) {
        std::string n = std::to_string(w) + "-" + std::to_string(i);
        WbsHttpTransaction tx;
        tx.request()->setHost("example.org");
        tx.request()->port = 80;
        tx.request()->path = tx.request()->pool.intern(("/old/" + n).c_str());
        bool redirected = configured.handler.handle(&tx);
        WbsHttpTransaction rewrite;
        rewrite.request()->path = rewrite.request()->pool.intern(("/a/" + n).c_str());
        bool rewritten = !configured.handler.handle(&rewrite);
        const WbsString& location = tx.response()->location;
        const WbsString& path = rewrite.request()->rewritePath;
        if (!redirected || !rewritten || !location.isSet() || location.text() != "/new/" + n ||
            !path.isSet() || path.text() != "/b/" + n) {
          ++failures[w];
        }
      }
    });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(WbsStdHandlers, CreatesTheRewriteHandler) {
  WbsRequestHandler* handler = wbsStdCreateRequestHandler("Std-Rewrite");
  EXPECT_NE(dynamic_cast<RewriteHandler*>(handler), nullptr);
  EXPECT_TRUE(wbsStdDestroyRequestHandler(handler));
}

}  // namespace
