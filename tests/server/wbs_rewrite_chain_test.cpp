// The rewrite handler inside a server: its rewrites of host, port and path seen by the
// rest of the chain and by the other hosts, through the request's passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "libs/datalang/dl_array.h"
#include "libs/runtime/qo_cbuf.h"
#include "runtime/qo_capture_sink.h"
#include "server/handlers/wbs_rewrite_handler.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_host.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"

namespace {

// "T-Where" answers 200 with the name of its host and the effective host, port and path
// the request reached it with: "<host>: <effective host>:<port><path>".
class WhereHandler : public WbsRequestHandler {
 public:
  bool configure(const char* configText, const char* fileRoot) override {
    (void)fileRoot;
    DlText config(configText);
    QoCbuf name;
    dlGetString(config.root(), "name", name);
    mName = name.buffer();
    return true;
  }
  bool handle(WbsTransaction* tx) override {
    const WbsHttpRequest& request = *tx->request();
    QoCbuf text;
    text << mName.c_str() << ": " << request.effectiveHost() << ":" << request.effectivePort()
         << request.effectivePath();
    tx->response()->status = 200;
    tx->response()->content.assign(text.buffer());
    return true;
  }

 private:
  std::string mName;
};

const char* whereTypes[] = {"T-Where", nullptr};
WbsRequestHandler* createWhere(const char* type) {
  return std::string(type) == "T-Where" ? new WhereHandler() : nullptr;
}
bool destroyWhere(WbsRequestHandler* handler) {
  delete handler;
  return true;
}
const char** listWhere() { return whereTypes; }

// A server of the hosts in hostsText (DL statements "host = ...;") with "T-Where".
class RewritingServer {
 public:
  explicit RewritingServer(const std::string& hostsText) : mConfig(hostsText) {
    EXPECT_EQ(mConfig.errors(), 0u) << hostsText;
    QoCaptureSink building(qoErr, QoCaptureSink::kSilence);
    server = std::make_unique<WbsWebServer>(mConfig.root());
    server->addHandlerLib(QoSymbol("Where"), createWhere, destroyWhere, listWhere);
    DlAtom hosts = mConfig["host"];
    for (u32 i = 0; i < hosts.array()->length(); ++i) {
      server->configureHost(hosts.array()->get(i));
    }
    lines = building.text();
  }
  ~RewritingServer() {
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server.reset();
  }

  // The answer to a GET of path for host on port: "status body".
  std::string get(const char* host, u32 port, const char* path) {
    WbsHttpTransaction tx;
    WbsHttpRequest* request = tx.request();
    request->method = WBS_METHOD_GET;
    request->setHost(host);
    request->port = port;
    request->path = request->pool.intern(path);
    WbsWorkerState state;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    server->handleTransaction(&tx, &state);
    const WbsHttpResponse& response = *tx.response();
    std::string answer = std::to_string(response.status);
    if (response.location.isSet()) {
      answer += std::string(" -> ") + response.location.text();
    }
    if (response.status == 200 && response.content.isSet()) {
      answer += std::string(" ") + response.content.text();
    }
    return answer;
  }

  // The answer to the request of bytes, read by the server's parser as if it had come
  // on port 80: "status -> location", or the parser's refusal.
  std::string send(const std::string& bytes) {
    WbsHttpTransaction tx;
    tx.reset();
    WbsLineReader reader(nullptr);
    reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
    WbsWorkerState state;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    if (server->parseRequest(reader, &tx, &state) != WBS_PARSE_OK) {
      return "refused " + std::to_string(tx.response()->status);
    }
    tx.request()->port = 80;
    server->handleTransaction(&tx, &state);
    const WbsHttpResponse& response = *tx.response();
    std::string answer = std::to_string(response.status);
    if (response.location.isSet()) {
      answer += std::string(" -> ") + response.location.text();
    }
    page = response.content.isSet() ? std::string(response.content.text(), response.content.size()) : "";
    return answer;
  }

  std::unique_ptr<WbsWebServer> server;
  std::string lines;
  // The body of the last answer to send.
  std::string page;

 private:
  DlText mConfig;
};

std::string where(const char* name) {
  return std::string("{ type = \"T-Where\"; config = { name = \"") + name + "\"; }; }";
}

std::string rewrite(const char* rules) {
  return std::string("{ type = \"Std-Rewrite\"; config = { rule = ") + rules + "; }; }";
}

TEST(RewriteInTheChain, HostsPortsAndPaths) {
  RewritingServer fixture(
      "host = [ { hostname = \"alpha\"; handler = [ " +
      rewrite(R"R([["alpha(:[0-9]+)?", "host rewrite", "beta$$1"]])R") + " ]; }, " +
      "{ hostname = \"beta\"; handler = [ " +
      rewrite(R"R([["/old/(.*)", "rewrite", "/new/$$1"], ["/gone", "302-redirect", "/here"]])R") + ", " +
      where("beta") + " ]; }, " + "{ hostname = \"gamma:8080\"; handler = [ " +
      rewrite(R"R([["gamma:8080", "host rewrite", "beta:80"]])R") + " ]; } ];");
  struct Case {
    const char* host;
    u32 port;
    const char* path;
    const char* answer;
  };
  const Case cases[] = {
      {"alpha", 80, "/x", "200 beta: beta:80/x"},   {"alpha", 80, "/old/a", "200 beta: beta:80/new/a"},
      {"alpha", 80, "/gone", "302 -> /here"},       {"beta", 80, "/old/b", "200 beta: beta:80/new/b"},
      {"gamma", 8080, "/p", "200 beta: beta:80/p"},
  };
  EXPECT_EQ(fixture.server->hosts().count(), 3u) << fixture.lines;
  for (const Case& c : cases) {
    EXPECT_EQ(fixture.get(c.host, c.port, c.path), c.answer) << c.host << c.path;
  }
}

// Two hosts that send the request to each other give up after the server's limit.
TEST(RewriteInTheChain, HostRewritesStopAtTheirDepth) {
  RewritingServer fixture("host = [ { hostname = \"alpha\"; handler = [ " +
                          rewrite(R"R([["alpha", "host rewrite", "beta"]])R") + " ]; }, " +
                          "{ hostname = \"beta\"; handler = [ " +
                          rewrite(R"R([["beta", "host rewrite", "alpha"]])R") + " ]; } ];");
  EXPECT_EQ(fixture.get("alpha", 80, "/x").substr(0, 3), "500");
  // The first pass through alpha's chain says why; the error pass then answers.
  WbsHttpTransaction tx;
  tx.request()->method = WBS_METHOD_GET;
  tx.request()->setHost("alpha");
  tx.request()->port = 80;
  tx.request()->path = tx.request()->pool.intern("/x");
  WbsWorkerState state;
  EXPECT_FALSE(fixture.server->hosts()[0]->handle(&tx, &state, 0));
  const WbsString& message = tx.response()->errorMessage;
  ASSERT_TRUE(message.isSet());
  EXPECT_EQ(std::string(message.text())
                .rfind("Server rewrote host name too many times. First rewrite was alpha:80", 0),
            0u)
      << message.text();
}

// Hostile request targets through the real parser: what it decodes reaches the Location
// encoded and the page escaped.
TEST(RewriteInTheChain, HostileTargetsThroughTheParser) {
  RewritingServer fixture("host = [ { hostname = \"alpha\"; handler = [ " +
                          rewrite(R"R([["/old/(.*)", "302-redirect", "/new/$$1"]])R") + " ]; } ];");
  struct Case {
    const char* target;
    const char* answer;
  };
  const Case cases[] = {
      {"/old/a?x=1", "302 -> /new/a?x=1"},
      // The parser refuses control bytes in a path before any handler sees them.
      {"/old/%0D%0ASet-Cookie:%20a=b", "refused 400"},
      {"/old/x?q=%0D%0ALocation:%20http://evil", "302 -> /new/x?q=%0D%0ALocation%3A%20http%3A%2F%2Fevil"},
      {"/old/%3Cscript%3Ealert(1)%3C/script%3E", "302 -> /new/%3Cscript%3Ealert%281%29%3C/script%3E"},
      {"/old/$$(REQ_HOST)", "302 -> /new/%24%24%28REQ_HOST%29"},
  };
  for (const Case& c : cases) {
    std::string answer = fixture.send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: alpha\r\n\r\n");
    EXPECT_EQ(answer, c.answer) << c.target;
    EXPECT_EQ(fixture.page.find("<script"), std::string::npos) << fixture.page;
    EXPECT_EQ(fixture.page.find("$$("), std::string::npos) << fixture.page;
  }
}

}  // namespace
