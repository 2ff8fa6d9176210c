// corvane-serve as its users run it: a real process with a configuration file, a test
// plug-in and a free loopback port, ended by a signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "server/wbs_corvane_process.h"
#include "server/wbs_handler_fixture.h"
#include "support/child_process.h"

namespace {

bool connects(int port) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u16>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(client);
  return connected;
}

// The start banner first ("\n", 52 dashes, "\n", the time, ": server started\n") and the
// shutdown banner last.
bool framedByBanners(const std::string& log) {
  const std::string rule(52, '-');
  const size_t timeLength = std::string("2027-01-02 23:41:24").size();
  std::string started = ": server started\n";
  std::string shutdown = ": server shutdown\n" + rule + "\n";
  return log.rfind("\n" + rule + "\n", 0) == 0 &&
         log.compare(rule.size() + 2 + timeLength, started.size(), started) == 0 &&
         log.size() > shutdown.size() &&
         log.compare(log.size() - shutdown.size(), shutdown.size(), shutdown) == 0;
}

}  // namespace

// The second round names the host on two ports: the default port and one of its own.
TEST(CorvaneServe, ServesUntilTerminatedAndLogsBothBanners) {
  for (int signal : {SIGTERM, SIGINT}) {
    TempDir dir;
    int port = wbsFreeLoopbackPort();
    int defaultPort = signal == SIGINT ? wbsFreeLoopbackPort() : port;
    std::ofstream(dir.file("serve.dl"))
        << "listenAddress = \"127.0.0.1\";\n"
        << "handlerPath = \"" << testPluginDir() << "\";\n"
        << "handler = \"wbs_test_complete\";\n"
        << "systemLogFile = \"" << dir.file("logs/system.log") << "\";\n"
        << "defaultListenPort = " << defaultPort << ";\n"
        << "host = { hostname = [ \"localhost:" << port << "\", \"intranet\" ];\n"
        << "         handler = { type = \"Test-Hello\"; }; };\n";
    ChildOptions options;
    options.outFile = dir.file("out.txt");
    options.errFile = dir.file("err.txt");
    ChildProcess child({CORVANE_SERVE_BINARY, dir.file("serve.dl")}, options);
    ASSERT_TRUE(child.started());
    std::string lines;
    for (int listened : std::set<int>{port, defaultPort}) {
      lines += "listening on 127.0.0.1:" + std::to_string(listened) + "\n";
    }
    ASSERT_TRUE(waitForFileText(dir.file("out.txt"), lines)) << readWholeFile(dir.file("err.txt"));
    EXPECT_EQ(readWholeFile(dir.file("out.txt")), lines);
    EXPECT_TRUE(connects(port)) << "the kernel queues connections from the line on";
    EXPECT_TRUE(connects(defaultPort));
    kill(child.pid(), signal);
    EXPECT_EQ(waitForChildEnd(child), 0) << readWholeFile(dir.file("err.txt"));
    std::string log = readWholeFile(dir.file("logs/system.log"));
    EXPECT_TRUE(framedByBanners(log)) << log;
  }
}

TEST(CorvaneServe, EndsWith255WithoutAConfigurationOrAnythingToListenOn) {
  TempDir dir;
  std::ofstream(dir.file("nohosts.dl")) << "listenAddress = \"127.0.0.1\";\n";
  std::ofstream(dir.file("broken.dl")) << "host = { ;\n";
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const Case cases[] = {
      {{CORVANE_SERVE_BINARY, dir.file("missing.dl")}, "cannot use the configuration"},
      {{CORVANE_SERVE_BINARY, dir.file("broken.dl")}, "cannot use the configuration"},
      {{CORVANE_SERVE_BINARY, dir.file("nohosts.dl")}, "No hosts configured.\n"},
      {{CORVANE_SERVE_BINARY}, "usage: corvane-serve CONFIG.dl\n"},
  };
  for (const Case& c : cases) {
    ChildOptions options;
    options.errFile = dir.file("err.txt");
    ChildProcess child(c.words, options);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(waitForChildEnd(child), 255) << c.words.back();
    EXPECT_NE(readWholeFile(dir.file("err.txt")).find(c.line), std::string::npos)
        << readWholeFile(dir.file("err.txt"));
  }
}
