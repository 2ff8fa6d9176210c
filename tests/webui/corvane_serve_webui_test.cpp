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
#include <string>
#include <thread>

#include "support/child_process.h"
#include "vexo_webui_fixture.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

bool waitForText(const std::string& file, const std::string& text) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (readWholeFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int waitForEnd(ChildProcess& child) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (child.running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      child.kill();
      child.wait();
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return shellStatus(child.wait());
}

// The site's own index template, served from its folder on port.
std::string siteConfig(int port) {
  return "listenAddress = \"127.0.0.1\";\ndefaultListenPort = " + std::to_string(port) +
         ";\nhost = [ { hostname = \"localhost\"; fileRoot = \"" WEBUI_SITE_DIR
         "\"; handler = { type = \"VexoIndex\"; config = { templateFile = \"index.tpl\"; }; }; },"
         " { hostname = \"alpha\"; } ];\n";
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
  ASSERT_TRUE(waitForText(dir.file("out.txt"), line)) << readWholeFile(dir.file("err.txt"));
  kill(child.pid(), SIGTERM);
  EXPECT_EQ(waitForEnd(child), 0) << readWholeFile(dir.file("err.txt"));
  std::string err = readWholeFile(dir.file("err.txt"));
  EXPECT_NE(err.find("Configuring VexoIndex"), std::string::npos) << err;
  EXPECT_NE(err.find("VexoHandler"), std::string::npos) << err;
  EXPECT_EQ(err.find("Failed to configure template"), std::string::npos) << err;
  EXPECT_FALSE(std::ifstream(dir.file("userdata.dl")).good());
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
    EXPECT_EQ(waitForEnd(child), 255);
    EXPECT_NE(readWholeFile(dir.file("err.txt")).find(c.line), std::string::npos)
        << readWholeFile(dir.file("err.txt"));
  }
}
