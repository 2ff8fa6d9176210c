// The rewrite handler met over the wire: corvane-serve on two free loopback ports with a
// rule table on host alpha, and curl sending each request as a user's client would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/wbs_corvane_process.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_socket.h"
#include "support/child_process.h"

namespace {

using namespace std::chrono_literals;

// Rules of alpha, by the first part of the path; "host path" rules see "alpha:<port>/...".
// "Test-Where" behind them tells where a request that was not answered arrived.
const char* kAlphaRules = R"R([
  ["/r301/(.*)", "redirect", "/new/$$1"],
  ["/r302/(.*)", "302-redirect", "/new/$$1"],
  ["/r303/(.*)", "303-redirect", "/new/$$1"],
  ["/r307/(.*)", "307-redirect", "/new/$$1"],
  ["/r200/(.*)", "200-redirect", "/new/$$1"],
  ["/strip/(.*)", "redirect strip-args", "/new/$$1"],
  ["/swap/([a-z]+)/([0-9]+)", "rewrite", "/out/$$2/$$1"],
  ["alpha:[0-9]+/tobeta(/.*)", "host path rewrite", "beta:$(PORT)", "$$1"],
  ["alpha:[0-9]+/toport(/.*)", "host path rewrite", "alpha:$(PORT2)", "$$1"],
  ["alpha:[0-9]+/away(/.*)", "host path 302-redirect", "elsewhere.example:9090", "$$1"],
  ["alpha:[0-9]+/loop(.*)", "host path rewrite", "gamma:$(PORT)", "/loop$$1"],
  ["alpha:[0-9]+/go/(.*)", "host path 302-redirect", "$$1", "/"],
  ["/unflagged", "", "/new/u"],
  ["/mixed", "bogus 302-redirect", "/new/m"],
  ["/both", "302-redirect", "h", "/p"],
  ["(unclosed", "redirect", "/x"],
  ["just one string"]
])R";

std::string replaced(std::string text, const std::string& name, const std::string& value) {
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
    text.replace(at, name.size(), value);
  }
  return text;
}

// corvane-serve with alpha and beta on one port, alpha also on a second, and gamma
// sending every request back to alpha.
class RewritingServe {
 public:
  RewritingServe() : mPort(wbsFreeLoopbackPort()), mPort2(wbsFreeLoopbackPort()) {
    std::string port = std::to_string(mPort);
    std::string port2 = std::to_string(mPort2);
    std::string rules = replaced(replaced(kAlphaRules, "$(PORT2)", port2), "$(PORT)", port);
    std::ofstream(mDir.file("serve.dl"))
        << "listenAddress = \"127.0.0.1\";\n"
        << "handlerPath = \"" << testPluginDir() << "\";\n"
        << "handler = \"wbs_test_complete\";\n"
        << "host = [\n"
        << "  { hostname = \"alpha:" << port
        << "\"; handler = [ { type = \"Std-Rewrite\"; config = { rule = " << rules
        << "; }; }, { type = \"Test-Where\"; } ]; },\n"
        << "  { hostname = \"alpha:" << port2 << "\"; handler = { type = \"Test-Where\"; }; },\n"
        << "  { hostname = \"beta:" << port << "\"; handler = { type = \"Test-Where\"; }; },\n"
        << "  { hostname = \"gamma:" << port << "\"; handler = { type = \"Std-Rewrite\"; config = { rule = "
        << "[[\"gamma:[0-9]+\", \"host rewrite\", \"alpha:" << port << "\"]]; }; }; }\n"
        << "];\n";
    ChildOptions options;
    options.outFile = mDir.file("out.txt");
    options.errFile = mDir.file("err.txt");
    mChild = std::make_unique<ChildProcess>(
        std::vector<std::string>{CORVANE_SERVE_BINARY, mDir.file("serve.dl")}, options);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!isListening() && std::chrono::steady_clock::now() < deadline && mChild->running()) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ~RewritingServe() { stop(); }

  // SIGTERM, then waits for the end: a sanitizer build reports what it found on the way out.
  void stop() {
    if (mChild->running()) {
      kill(mChild->pid(), SIGTERM);
      mChild->wait();
    }
  }

  bool isListening() const {
    return readWholeFile(mDir.file("out.txt")).find("listening on") != std::string::npos;
  }
  std::string errors() const { return readWholeFile(mDir.file("err.txt")); }
  int port() const { return mPort; }
  int port2() const { return mPort2; }

  // curl's headers and body for target sent to host on the first port.
  std::string curl(const std::string& host, const std::string& target) const {
    return wbsRunCommand("curl -sS -D- --path-as-is --max-time 10 -H 'Host: " + host +
               "' 'http://127.0.0.1:" + std::to_string(mPort) + target + "' 2>&1");
  }

 private:
  TempDir mDir;
  int mPort;
  int mPort2;
  std::unique_ptr<ChildProcess> mChild;
};

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The value of the header name, "(none)" when the answer has none.
std::string header(const std::string& answer, const std::string& name) {
  size_t end = answer.find("\r\n\r\n");
  std::string head = "\r\n" + answer.substr(0, end);
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) {
    return "(none)";
  }
  at += name.size() + 4;
  return head.substr(at, head.find("\r\n", at) - at);
}

std::string body(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

class RewriteOverTheWire : public testing::Test {
 protected:
  static void SetUpTestSuite() { served = new RewritingServe(); }
  static void TearDownTestSuite() {
    served->stop();
    EXPECT_EQ(served->errors().find("Sanitizer"), std::string::npos) << served->errors();
    delete served;
    served = nullptr;
  }
  static RewritingServe* served;
};
RewritingServe* RewriteOverTheWire::served = nullptr;

TEST_F(RewriteOverTheWire, RuleTable) {
  ASSERT_TRUE(served->isListening()) << served->errors();
  std::string alpha = "alpha:" + std::to_string(served->port());
  std::string port = std::to_string(served->port());
  std::string port2 = std::to_string(served->port2());
  struct Row {
    const char* name;
    std::string target;
    const char* status;
    std::string location;  // "(none)" for none
    std::string where;     // Test-Where's body, "" when a redirect answered
  };
  const Row rows[] = {
      {"301 keeps the arguments", "/r301/a?x=1", "301 Moved Permanently", "/new/a?x=1", ""},
      {"302", "/r302/a", "302 Moved Temporarily", "/new/a", ""},
      {"303", "/r303/a", "303 See Other", "/new/a", ""},
      {"307", "/r307/a", "307 Temporary Redirect", "/new/a", ""},
      {"200 sends no Location", "/r200/a", "200 OK", "(none)", ""},
      {"strip-args", "/strip/a?x=1", "301 Moved Permanently", "/new/a", ""},
      {"a rule without an action redirects", "/unflagged", "301 Moved Permanently", "/new/u", ""},
      {"an unknown flag word is passed over", "/mixed", "302 Moved Temporarily", "/new/m", ""},
      {"a redirect to another host names its port", "/away/p?q=1", "302 Moved Temporarily",
       "http://elsewhere.example:9090/p?q=1", ""},
      {"path rewrite with captures", "/swap/abc/42", "200 OK", "(none)", alpha + " /out/42/abc"},
      {"host rewrite", "/tobeta/p", "200 OK", "(none)", "beta:" + port + " /p"},
      {"port rewrite", "/toport/p", "200 OK", "(none)", "alpha:" + port2 + " /p"},
      {"no rule matches", "/older/a", "200 OK", "(none)", alpha + " /older/a"},
      {"the whole path must match", "/swap/abc/42x", "200 OK", "(none)", alpha + " /swap/abc/42x"},
      {"a host that is not plain is refused", "/go/evil.example@alpha", "200 OK", "(none)",
       alpha + " /go/evil.example@alpha"},
      {"host rewrites stop at their depth", "/loop/x", "500 Internal Server Error", "(none)", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string answer = served->curl(alpha, row.target);
    EXPECT_EQ(statusLine(answer), std::string("HTTP/1.1 ") + row.status) << answer;
    EXPECT_EQ(header(answer, "Location"), row.location) << answer;
    if (!row.where.empty()) {
      EXPECT_EQ(body(answer), row.where) << answer;
    }
  }
}

// What a client sends stays inert: a CR LF never starts a header line of its own, markup
// never reaches the page unescaped and "$$(" is never read as a template variable.
TEST_F(RewriteOverTheWire, HostileTargets) {
  ASSERT_TRUE(served->isListening()) << served->errors();
  std::string alpha = "alpha:" + std::to_string(served->port());
  struct Row {
    const char* target;
    const char* status;
    const char* location;
  };
  const Row rows[] = {
      {"/r302/%0D%0ASet-Cookie:%20a=b", "400 Bad Request", "(none)"},
      // The query as the client sent it: its '=' stays, CR, LF and ':' are encoded.
      {"/r302/x?q=%0D%0ASet-Cookie:%20a=b", "302 Moved Temporarily", "/new/x?q=%0D%0ASet-Cookie%3A%20a=b"},
      {"/r302/%3Cscript%3Ealert(1)%3C/script%3E", "302 Moved Temporarily",
       "/new/%3Cscript%3Ealert%281%29%3C/script%3E"},
      {"/r302/x?q=%3Cscript%3E", "302 Moved Temporarily", "/new/x?q=%3Cscript%3E"},
      {"/r302/$$(REQ_HOST)", "302 Moved Temporarily", "/new/%24%24%28REQ_HOST%29"},
      {"/r200/%3Cscript%3E$$(REQ_HOST)", "200 OK", "(none)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    std::string answer = served->curl(alpha, row.target);
    EXPECT_EQ(statusLine(answer), std::string("HTTP/1.1 ") + row.status) << answer;
    EXPECT_EQ(header(answer, "Location"), row.location) << answer;
    EXPECT_EQ(header(answer, "Set-Cookie"), "(none)") << answer;
    std::string page = body(answer);
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("$$("), std::string::npos) << page;
  }
}

// The rules' warnings reach the server's error output once, at start or at the request
// that meets them.
TEST_F(RewriteOverTheWire, Warnings) {
  ASSERT_TRUE(served->isListening()) << served->errors();
  served->curl("alpha:" + std::to_string(served->port()), "/go/evil.example@alpha");
  std::string errors = served->errors();
  for (const char* line : {
           "Warning: Rewrite rule must have at least one rewrite flag set. Assuming 301.\n",
           "Found invalid rewrite rule flag: bogus\n",
           "Warning: HOST and PATH strings given. Flags should be set to host and path.\n",
           "Invalid rewrite rule: ",
           "Rewrite rule gave a host that is not a plain host name: evil.example@alpha\n",
       }) {
    EXPECT_NE(errors.find(line), std::string::npos) << line << "\n" << errors;
  }
}

}  // namespace
