// Hosts, the host map and the handler chains, on transactions that the tests build and
// hand to the server as a worker would.
#include "server/wbs_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "libs/datalang/dl_array.h"
#include "runtime/qo_capture_sink.h"
#include "server/text/wbs_http_names.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_host_map.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

// Handlers of the chain tests, steered by the request's arguments.
//   "T-Answer"        answers with the status of "status" (default 200), the body of
//                     "body" and the Cache-Control of "cc"
//   "T-Decline"       answers nothing
//   "T-Error-Page"    answers only error statuses (500 and up), with "chain error page"
//   "T-Rewrite-Host"  sends the request from a.test to b.test and back, and declines
//   "T-Rewrite-Away"  sends the request to nowhere.test:7777 and declines
//   "T-Rewrite-Next"  sends the request from hN.test to hN+1.test and declines
//   "T-Rewrite-Port"  rewrites the port only and declines
//   "T-Auth"          asks for authentication in realm "Drives \"A\"" once
class ChainHandler : public WbsRequestHandler {
 public:
  explicit ChainHandler(std::string type) : mType(std::move(type)) {}
  bool configure(const char*, const char*) override { return true; }
  bool handle(WbsTransaction* tx) override {
    WbsHttpRequest* request = tx->request();
    WbsHttpResponse* response = tx->response();
    if (mType == "T-Answer") {
      const char* status = request->argValue("status");
      response->status = status != nullptr ? static_cast<u32>(std::atoi(status)) : 200;
      response->content.assign(request->argValue("body"));
      response->cacheControl.assign(request->argValue("cc"));
      return true;
    }
    if (mType == "T-Error-Page") {
      if (response->status < 500) {
        return false;
      }
      response->content.assign("chain error page");
      return true;
    }
    if (mType == "T-Rewrite-Host") {
      const char* host = request->effectiveHost();
      request->rewriteHost.assign(host != nullptr && std::strcmp(host, "a.test") == 0 ? "b.test" : "a.test");
      return false;
    }
    if (mType == "T-Rewrite-Away") {
      request->rewriteHost.assign("nowhere.test");
      request->rewritePort = 7777;
      return false;
    }
    if (mType == "T-Rewrite-Next") {
      std::string next = "h" + std::to_string(request->effectiveHost()[1] - '0' + 1) + ".test";
      request->rewriteHost.assign(next.c_str());
      return false;
    }
    if (mType == "T-Rewrite-Port") {
      request->rewritePort = 9999;
      return false;
    }
    if (mType == "T-Auth") {
      if (response->status == 401) {
        return false;
      }
      request->authRealm = "Drives \"A\"";
      response->status = 200;
      return true;
    }
    return false;
  }

 private:
  std::string mType;
};

const char* chainTypes[] = {"T-Answer",       "T-Decline",      "T-Error-Page",
                            "T-Rewrite-Host", "T-Rewrite-Away", "T-Rewrite-Port",
                            "T-Auth",         "T-Rewrite-Next", nullptr};

WbsRequestHandler* createChain(const char* type) { return new ChainHandler(type); }
bool destroyChain(WbsRequestHandler* handler) {
  delete handler;
  return true;
}
const char** listChain() { return chainTypes; }

// A server with the chain types and the plug-in's "Test-Error" as its error handler,
// and the hosts of hostsText (DL statements "host = ...;").
class ServerWithHosts {
 public:
  explicit ServerWithHosts(const std::string& hostsText)
      : mConfig("handlerPath = \"" + testPluginDir() + "\"; handler = \"wbs_test_complete\";" +
                "errorHandler = { type = \"Test-Error\"; };" + hostsText) {
    EXPECT_EQ(mConfig.errors(), 0u) << hostsText;
    QoCaptureSink building(qoErr, QoCaptureSink::kSilence);
    server = std::make_unique<WbsWebServer>(mConfig.root());
    server->addHandlerLib(QoSymbol("Chain"), createChain, destroyChain, listChain);
    building.clear();
    DlAtom hosts = mConfig["host"];
    if (hosts.type() == DL_AGGREGATE) {
      server->configureHost(hosts);
    } else {
      for (u32 i = 0; i < hosts.array()->length(); ++i) {
        if (hosts.array()->get(i).type() == DL_AGGREGATE) {
          server->configureHost(hosts.array()->get(i));
        }
      }
    }
    lines = building.text();
  }
  ~ServerWithHosts() {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server.reset();
  }

  WbsHost* host(u32 index) const { return server->hosts()[index]; }

  std::unique_ptr<WbsWebServer> server;
  std::string lines;

 private:
  DlText mConfig;
};

// A GET request for host (null: no Host header) on port with the arguments of args
// ("name=value" pairs).
void prepare(WbsHttpTransaction& tx, const char* host, u32 port, std::initializer_list<const char*> args = {},
             const char* path = "/index.html") {
  tx.reset();
  WbsHttpRequest* request = tx.request();
  request->method = WBS_METHOD_GET;
  request->setHost(host);
  request->port = port;
  request->path = request->pool.intern(path);
  const char* names[WbsHttpRequest::kMaxArgs];
  const char* values[WbsHttpRequest::kMaxArgs];
  u32 count = 0;
  for (const char* arg : args) {
    const char* equals = std::strchr(arg, '=');
    names[count] = request->pool.intern(arg, static_cast<i32>(equals - arg));
    values[count] = request->pool.intern(equals + 1);
    ++count;
  }
  request->setArgs(count, names, values);
}

std::string text(const WbsString& string) { return string.isSet() ? string.data : "(unset)"; }

const char* kAnswer = "handler = { type = \"T-Answer\"; };";

}  // namespace

TEST(WbsHostMap, NamesWithAndWithoutPorts) {
  ServerWithHosts fixture(
      std::string("host = { hostname = [ \"localhost:8080\", \"intranet\", \"intranet:abc\",") +
      "\"bad(\", \"x:0\", \"y:65536\" ]; " + kAnswer + " };");
  EXPECT_EQ(fixture.lines,
            "bad port spec given: \"abc\". Defaulting to 80\n"
            "bad port spec given: \"0\". Defaulting to 80\n"
            "bad port spec given: \"65536\". Defaulting to 80\n");
  const WbsHostMap& map = fixture.server->hostMap();
  ASSERT_EQ(map.ports().size(), 2u);
  EXPECT_EQ(map.findHostList(8080)->count(), 1u);
  EXPECT_EQ(map.findHostList(80)->count(), 4u) << "intranet twice, x and y; bad( does not compile";
  EXPECT_EQ(map.findHostList(81), nullptr);
  EXPECT_EQ(map.findHost("intranet", 0), fixture.host(0));
  EXPECT_EQ(map.findHost("intranetx", 0), nullptr) << "a pattern matches the whole text";
  EXPECT_TRUE(fixture.server->hasHost(QoSymbol("localhost"), 8080));
  EXPECT_TRUE(fixture.server->hasHost(QoSymbol("localhost"), 0));
  EXPECT_FALSE(fixture.server->hasHost(QoSymbol("localhost"), 80));
}

TEST(WbsHostMap, HostsWithoutNamesOrHandlersStay) {
  ServerWithHosts fixture("host = [ { }, { hostname = 5; handler = 3; }, 7 ];");
  EXPECT_EQ(fixture.lines,
            "Warning: Host has no handlers.\nNo hostnames defined\n"
            "Warning: Host has no handlers.\nNo hostnames defined\n");
  EXPECT_EQ(fixture.server->hosts().count(), 2u);
  EXPECT_TRUE(fixture.server->hostMap().ports().empty());
}

TEST(WbsHost, TheHostOfARequest) {
  ServerWithHosts fixture(std::string("host = [ { hostname = [ \"localhost:8080\", \"intranet\" ]; ") +
                          kAnswer + " }, { hostname = \"b\\\\.test:8080\"; " + kAnswer + " } ];");
  struct Case {
    const char* host;
    u32 port;
    int chosen;  // index of the host, -1: none
    const char* hostAfter;
  };
  const Case cases[] = {
      {"b.test", 8080, 1, "b.test"},  {"localhost", 8080, 0, "localhost"}, {nullptr, 8080, 0, nullptr},
      {"", 8080, 0, "localhost"},     {"nothing", 8080, 0, "nothing"},     {"intranet", 80, 0, "intranet"},
      {"nothing", 80, -1, "nothing"}, {"b.test", 9090, -1, "b.test"},
  };
  WbsHttpTransaction tx;
  for (const Case& c : cases) {
    prepare(tx, c.host, c.port);
    WbsWorkerState state;
    const WbsHost* chosen = fixture.server->handleTransaction(&tx, &state);
    std::string label = std::string(c.host != nullptr ? c.host : "(none)") + ":" + std::to_string(c.port);
    EXPECT_EQ(chosen, c.chosen < 0 ? nullptr : fixture.host(static_cast<u32>(c.chosen))) << label;
    EXPECT_STREQ(tx.request()->host, c.hostAfter) << label;
    if (c.chosen < 0) {
      EXPECT_EQ(tx.response()->status, 500u) << label;
      EXPECT_EQ(text(tx.response()->content), "error page: Could not find a host to serve that request.")
          << label;
    } else {
      EXPECT_EQ(tx.response()->status, 200u) << label;
      EXPECT_EQ(state.word(), QoSymbol("T-Answer")) << label;
    }
  }
}

TEST(WbsHandlerFilter, IncludesAndExcludesOnTheEffectivePath) {
  DlText definition("includes = \"^/api\"; excludes = [ \"\\\\.png$\" ];");
  WbsHandlerFilter filter(definition.root());
  struct Case {
    const char* path;
    const char* rewritten;
    bool skipped;
  };
  const Case cases[] = {
      {"/api/x", nullptr, false},       {"/api/x.png", nullptr, true}, {"/index.html", nullptr, true},
      {"/index.html", "/api/y", false}, {"/api/x", "/img.png", true},
  };
  WbsHttpTransaction tx;
  for (const Case& c : cases) {
    prepare(tx, "a.test", 80, {}, c.path);
    tx.request()->rewritePath.assign(c.rewritten);
    EXPECT_EQ(filter.skips(&tx), c.skipped) << c.path << " " << (c.rewritten ? c.rewritten : "");
  }
  DlText empty("");
  prepare(tx, "a.test", 80);
  EXPECT_FALSE(WbsHandlerFilter(empty.root()).skips(&tx));
}

TEST(WbsHost, FiltersPassHandlersOver) {
  ServerWithHosts fixture(
      "host = { hostname = \"a.test\"; handler = ["
      "  { type = \"T-Answer\"; filter = { includes = \"^/api\"; excludes = \"\\\\.png$\"; }; },"
      "  { type = \"T-Error-Page\"; } ]; };");
  WbsHttpTransaction tx;
  for (const char* path : {"/api/x", "/api/x.png"}) {
    prepare(tx, "a.test", 80, {"status=203"}, path);
    WbsWorkerState state;
    bool answered = fixture.host(0)->handle(&tx, &state, 0);
    bool passes = std::strcmp(path, "/api/x") == 0;
    EXPECT_EQ(answered, passes) << path;
    EXPECT_EQ(tx.response()->status, passes ? 203u : 0u) << path;
    EXPECT_EQ(state.word(), QoSymbol(passes ? "T-Answer" : "T-Error-Page")) << path;
  }
}

TEST(WbsHost, StatusZeroIsTakenFromTheBody) {
  ServerWithHosts fixture(std::string("host = { hostname = \"a.test\"; ") + kAnswer + " };");
  struct Case {
    const char* body;
    u32 status;
    std::string warning;
  };
  const Case cases[] = {
      {"body=0123456789", 200, " but as content.. assume 200\n"},
      {"body=", 500, ". With no content... assume 500\n"},
  };
  WbsHttpTransaction tx;
  for (const Case& c : cases) {
    prepare(tx, "a.test", 80, {"status=0", c.body});
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    WbsWorkerState state;
    EXPECT_TRUE(fixture.host(0)->handle(&tx, &state, 0));
    EXPECT_EQ(tx.response()->status, c.status);
    EXPECT_EQ(errors.text(), "Warning: Handler a.test:T-Answer returned status 0: T-Answer" + c.warning);
    EXPECT_EQ(tx.response()->handler, QoSymbol("T-Answer"));
  }
}

TEST(WbsHost, CacheControlPrecedence) {
  ServerWithHosts fixture(
      "host = [ { hostname = \"a.test\"; cacheControl = \"host\"; handler = { type = \"T-Answer\"; "
      "cacheControl = "
      "\"entry\"; }; },"
      "         { hostname = \"b.test\"; cacheControl = \"host\"; handler = { type = \"T-Answer\"; }; },"
      "         { hostname = \"c.test\"; handler = { type = \"T-Answer\"; }; } ];");
  struct Case {
    const char* host;
    const char* status;
    const char* own;
    std::string expected;
  };
  const Case cases[] = {
      {"a.test", "status=200", nullptr, "entry"},   {"a.test", "status=304", nullptr, "entry"},
      {"a.test", "status=404", nullptr, "(unset)"}, {"a.test", "status=200", "cc=own", "own"},
      {"b.test", "status=200", nullptr, "host"},    {"c.test", "status=200", nullptr, "(unset)"},
  };
  WbsHttpTransaction tx;
  for (const Case& c : cases) {
    if (c.own != nullptr) {
      prepare(tx, c.host, 80, {c.status, c.own});
    } else {
      prepare(tx, c.host, 80, {c.status});
    }
    WbsWorkerState state;
    fixture.server->handleTransaction(&tx, &state);
    EXPECT_EQ(text(tx.response()->cacheControl), c.expected) << c.host << " " << c.status;
  }
}

TEST(WbsHost, RewritesFollowUpToTheirDepth) {
  ServerWithHosts fixture(
      "host = [ { hostname = \"a.test\"; handler = { type = \"T-Rewrite-Host\"; }; },"
      "         { hostname = \"b.test\"; handler = { type = \"T-Rewrite-Host\"; }; },"
      "         { hostname = \"c.test\"; handler = [ { type = \"T-Rewrite-Away\"; } ]; } ];");
  WbsHttpTransaction tx;
  prepare(tx, "a.test", 80);
  tx.request()->setCredentials("user", "secret<1>");
  tx.request()->setUserAgent("<script>");
  WbsWorkerState state;
  EXPECT_FALSE(fixture.host(0)->handle(&tx, &state, 0));
  EXPECT_EQ(tx.response()->status, 500u);
  std::string message = text(tx.response()->errorMessage);
  std::string start =
      "Server rewrote host name too many times. First rewrite was a.test:80 Last rewrite was "
      "a.test:80. <pre>";
  EXPECT_EQ(message.substr(0, start.size()), start) << message;
  EXPECT_EQ(message.substr(message.size() - 6), "</pre>");
  EXPECT_EQ(message.find("<script>"), std::string::npos) << "request text is escaped";
  EXPECT_NE(message.find("&lt;script&gt;"), std::string::npos) << message;
  EXPECT_EQ(message.find("secret"), std::string::npos) << "the password is masked";

  prepare(tx, "c.test", 80);
  EXPECT_FALSE(fixture.host(2)->handle(&tx, &state, 0));
  message = text(tx.response()->errorMessage);
  start =
      "Server rewrote host name to nowhere.test:7777, but this host is not supported by this server. This is "
      "not a failed 301 redirect. <pre>";
  EXPECT_EQ(message.substr(0, start.size()), start) << message;
}

// Hosts h0.test to hN.test, each rewriting to the next, and the last answering.
TEST(WbsHost, FiveRewritesFollowOneAnotherAndTheSixthFails) {
  for (u32 rewrites : {5u, 6u}) {
    std::string hosts = "host = [ ";
    for (u32 i = 0; i <= rewrites; ++i) {
      const char* type = i < rewrites ? "T-Rewrite-Next" : "T-Answer";
      hosts += std::string(i > 0 ? ", " : "") + "{ hostname = \"h" + std::to_string(i) +
               "\\\\.test\"; handler = { type = \"" + type + "\"; }; }";
    }
    ServerWithHosts fixture(hosts + " ];");
    WbsHttpTransaction tx;
    prepare(tx, "h0.test", 80);
    WbsWorkerState state;
    bool answered = fixture.host(0)->handle(&tx, &state, 0);
    EXPECT_EQ(answered, rewrites == 5) << rewrites;
    EXPECT_EQ(tx.response()->status, rewrites == 5 ? 200u : 500u) << rewrites;
    EXPECT_STREQ(tx.request()->effectiveHost(), rewrites == 5 ? "h5.test" : "h6.test");
  }
}

TEST(WbsHost, APortRewriteAloneGoesOnAlongTheChain) {
  ServerWithHosts fixture(
      "host = { hostname = \"a.test\"; handler = [ { type = \"T-Rewrite-Port\"; }, { type = \"T-Answer\"; } "
      "]; };");
  WbsHttpTransaction tx;
  prepare(tx, "a.test", 80);
  WbsWorkerState state;
  EXPECT_TRUE(fixture.host(0)->handle(&tx, &state, 0));
  EXPECT_EQ(tx.response()->status, 200u);
  EXPECT_EQ(tx.request()->effectivePort(), 9999u);
}

TEST(WbsWebServerPasses, TheErrorPassesAndTheErrorHandler) {
  ServerWithHosts fixture(
      "host = [ { hostname = \"a.test\"; handler = { type = \"T-Decline\"; }; },"
      "         { hostname = \"b.test\"; handler = [ { type = \"T-Decline\"; }, { type = \"T-Error-Page\"; } "
      "]; },"
      "         { hostname = \"c.test\"; handler = { type = \"T-Auth\"; }; } ];");
  WbsHttpTransaction tx;
  WbsWorkerState state;
  {
    prepare(tx, "a.test", 80);
    QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
    fixture.server->handleTransaction(&tx, &state);
    EXPECT_EQ(errors.text().rfind("Unhandled request:\nWbsHttpRequest", 0), 0u) << errors.text();
    EXPECT_EQ(tx.response()->status, 500u);
    EXPECT_EQ(text(tx.response()->content), "error page: Server is not configured to handle this request.");
  }
  prepare(tx, "b.test", 80);
  tx.request()->method = WBS_METHOD_INVALID;
  fixture.server->handleTransaction(&tx, &state);
  EXPECT_EQ(tx.response()->status, 501u);
  EXPECT_EQ(text(tx.response()->content), "chain error page") << "the second pass answers";
  EXPECT_EQ(state.word(), QoSymbol("T-Error-Page"));

  prepare(tx, "c.test", 80);
  fixture.server->handleTransaction(&tx, &state);
  EXPECT_EQ(tx.response()->status, 401u);
  EXPECT_EQ(text(tx.response()->customHeaders), "WWW-Authenticate: Basic realm=\"Drives \\\"A\\\"\"");
  EXPECT_EQ(text(tx.response()->content), "error page: ");
}
