// CGI through corvane-serve as its users meet it: real scripts in sh, perl and python3
// in a site of their own, a real server process on a free loopback port, and curl.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/wbs_corvane_process.h"
#include "support/child_process.h"

namespace {

struct Reply {
  // The status of the last response curl read (after -i, the first line's code).
  int status = 0;
  std::string headers;
  std::string body;
};

// A site with a script directory, served by corvane-serve for the fixture's life.
class CgiServer {
 public:
  CgiServer() : mPort(wbsFreeLoopbackPort()) {
    std::filesystem::create_directories(mDir.file("site/cgi-bin"));
    std::filesystem::create_directories(mDir.file("site/htdocs"));
    std::ofstream(mDir.file("serve.dl"))
        << "listenAddress = \"127.0.0.1\";\n"
        << "systemLogFile = \"" << mDir.file("system.log") << "\";\n"
        << "host = { hostname = \"127.0.0.1:" << mPort << "\"; fileRoot = \"" << mDir.file("site") << "\";\n"
        << "  handler = { type = \"Std-Cgi\"; config = { scriptRoot = \"cgi-bin\"; resourceRoot = "
           "\"htdocs\";\n"
        << "    scriptDef = [\"/cgi-bin/([^/]+)(/.*)?\", 1, 2]; timeout = 2; maxOutputSize = 4194304; }; };\n"
        << "};\n";
    ChildOptions options;
    options.outFile = mDir.file("out.txt");
    options.errFile = mDir.file("err.txt");
    mServer = std::make_unique<ChildProcess>(
        std::vector<std::string>{CORVANE_SERVE_BINARY, mDir.file("serve.dl")}, options);
    mListening = waitForFileText(mDir.file("out.txt"), "listening on 127.0.0.1:" + std::to_string(mPort) + "\n");
  }
  ~CgiServer() {
    kill(mServer->pid(), SIGTERM);
    mServer->wait();
  }
  CgiServer(const CgiServer&) = delete;
  CgiServer& operator=(const CgiServer&) = delete;

  bool listening() const { return mListening; }
  std::string log() const { return readWholeFile(mDir.file("err.txt")); }
  std::string file(const std::string& name) const { return mDir.file(name); }

  void script(const std::string& name, const std::string& text, mode_t mode = 0755) const {
    std::string path = mDir.file("site/cgi-bin/" + name);
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }

  // curl with extra arguments for path (already percent-encoded); the reply it read.
  Reply get(const std::string& path, std::vector<std::string> extra = {},
            const std::string& tag = "r") const {
    std::string headers = mDir.file(tag + ".headers");
    std::string body = mDir.file(tag + ".body");
    std::vector<std::string> words = {"/usr/bin/curl", "-s", "--max-time", "20", "-D", headers, "-o", body};
    words.insert(words.end(), extra.begin(), extra.end());
    words.push_back("http://127.0.0.1:" + std::to_string(mPort) + path);
    ChildProcess curl(words);
    curl.wait();
    Reply reply;
    reply.headers = readWholeFile(headers);
    reply.body = readWholeFile(body);
    if (reply.headers.size() > 12) {
      reply.status = std::atoi(reply.headers.c_str() + 9);
    }
    return reply;
  }

 private:
  TempDir mDir;
  int mPort;
  std::unique_ptr<ChildProcess> mServer;
  bool mListening = false;
};

bool have(const char* program) { return access(program, X_OK) == 0; }

TEST(CorvaneServeCgi, EnvironmentStatusLocationAndBody) {
  if (!have("/usr/bin/perl") || !have("/usr/bin/python3")) {
    GTEST_SKIP() << "needs perl and python3";
  }
  CgiServer server;
  ASSERT_TRUE(server.listening()) << server.log();
  server.script("env.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv | sort\n");
  server.script("moved.pl", "#!/usr/bin/perl -w\nprint \"Status: 302 Found\\nLocation: /x\\n\\n\";\n");
  server.script("echo.py",
                "#!/usr/bin/python3\nimport sys\n"
                "sys.stdout.write('Content-Type: text/plain\\n\\n'); sys.stdout.flush()\n"
                "sys.stdout.buffer.write(sys.stdin.buffer.read())\n");

  Reply env =
      server.get("/cgi-bin/env.sh/p/q?a=1&b=%26", {"-H", "Proxy: http://evil.test/", "-H", "Cookie: s=1"});
  EXPECT_EQ(env.status, 200) << env.headers;
  for (std::string line :
       {"GATEWAY_INTERFACE=CGI/1.1", "PATH_INFO=/p/q", "QUERY_STRING=a=1&b=%26",
        "REQUEST_URI=/cgi-bin/env.sh/p/q?a=1&b=%26", "HTTP_COOKIE=s=1;", "REQUEST_METHOD=GET"}) {
    EXPECT_NE(env.body.find(line + "\n"), std::string::npos) << line << "\n" << env.body;
  }
  EXPECT_EQ(env.body.find("PROXY"), std::string::npos) << env.body;
  EXPECT_EQ(env.body.find("\nPATH="), std::string::npos) << env.body;

  Reply moved = server.get("/cgi-bin/moved.pl");
  EXPECT_EQ(moved.status, 302) << moved.headers;
  EXPECT_NE(moved.headers.find("Location: /x\r\n"), std::string::npos) << moved.headers;

  Reply echoed = server.get("/cgi-bin/echo.py", {"--data-binary", "hello body"});
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "hello body");
}

TEST(CorvaneServeCgi, MegabyteOutWhileReadingAMegabyteIn) {
  if (!have("/usr/bin/python3")) {
    GTEST_SKIP() << "needs python3";
  }
  CgiServer server;
  ASSERT_TRUE(server.listening()) << server.log();
  server.script("both.py",
                "#!/usr/bin/python3\nimport sys\n"
                "sys.stdout.write('Content-Type: application/octet-stream\\n\\n'); sys.stdout.flush()\n"
                "sys.stdout.buffer.write(b'y' * 1048576); sys.stdout.flush()\n"
                "sys.stdout.write(str(len(sys.stdin.buffer.read())))\n");
  std::ofstream(server.file("mib.bin"), std::ios::binary) << std::string(1 << 20, 'b');
  Reply both = server.get("/cgi-bin/both.py", {"--data-binary", "@" + server.file("mib.bin")});
  EXPECT_EQ(both.status, 200);
  EXPECT_EQ(both.body, std::string(1 << 20, 'y') + "1048576");
}

TEST(CorvaneServeCgi, FailuresAnswerWithoutLeakingAnything) {
  if (!have("/usr/bin/python3")) {
    GTEST_SKIP() << "needs python3";
  }
  CgiServer server;
  ASSERT_TRUE(server.listening()) << server.log();
  server.script("fail.py", "#!/usr/bin/python3\nraise RuntimeError('secret /etc/path')\n");
  server.script("noexec.txt", "printf 'Content-Type: text/plain\\n\\nran'\n", 0644);
  server.script("fds.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nls -l /proc/self/fd\n");
  server.script("sleep.sh", "#!/bin/sh\nsleep 30\n");
  server.script("flood.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec yes\n");
  std::filesystem::copy_file(WBS_CGI_BINARY, server.file("site/cgi-bin/binary"));

  Reply failed = server.get("/cgi-bin/fail.py");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body.find("Traceback"), std::string::npos) << failed.body;
  EXPECT_EQ(failed.body.find("secret"), std::string::npos) << failed.body;
  EXPECT_NE(server.log().find("And error: Traceback"), std::string::npos);

  Reply binary = server.get("/cgi-bin/binary", {"--data-binary", "12345"});
  EXPECT_EQ(binary.body, "binary argc=1 argv0=binary stdin=5\n");
  EXPECT_EQ(server.get("/cgi-bin/noexec.txt").status, 500);
  for (int round = 0; round < 2; ++round) {
    EXPECT_NE(server.get("/cgi-bin/missing.sh").status, 200) << round;
  }

  Reply fds = server.get("/cgi-bin/fds.sh", {"--data-binary", "body"});
  size_t links = 0;
  for (size_t at = fds.body.find(" -> "); at != std::string::npos; at = fds.body.find(" -> ", at + 1)) {
    ++links;
  }
  EXPECT_EQ(links, 4u) << "0, 1, 2 and the listing's directory\n" << fds.body;

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.get("/cgi-bin/sleep.sh").status, 504);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(server.get("/cgi-bin/flood.sh").status, 500);
}

TEST(CorvaneServeCgi, NamesWithBlanksAndSemicolons) {
  CgiServer server;
  ASSERT_TRUE(server.listening()) << server.log();
  server.script("a b;c.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n[%s]' \"$SCRIPT_NAME\"\n");
  Reply named = server.get("/cgi-bin/a%20b%3Bc.sh");
  EXPECT_EQ(named.status, 200) << named.headers;
  EXPECT_EQ(named.body, "[/a b;c.sh]");
}

TEST(CorvaneServeCgi, EightParallelPostsOf200KiB) {
  CgiServer server;
  ASSERT_TRUE(server.listening()) << server.log();
  server.script("cat.sh", "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\n\\n'\nexec cat\n");
  std::vector<std::string> bodies;
  for (int index = 0; index < 8; ++index) {
    bodies.push_back(std::string(200 << 10, static_cast<char>('a' + index)));
    std::ofstream(server.file("post" + std::to_string(index)), std::ios::binary) << bodies.back();
  }
  std::vector<Reply> replies(8);
  std::vector<std::thread> clients;
  for (int index = 0; index < 8; ++index) {
    clients.emplace_back([&, index] {
      std::string name = "post" + std::to_string(index);
      replies[index] = server.get("/cgi-bin/cat.sh", {"--data-binary", "@" + server.file(name)}, name);
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  for (int index = 0; index < 8; ++index) {
    EXPECT_EQ(replies[index].status, 200) << index;
    EXPECT_TRUE(replies[index].body == bodies[index]) << index << ": " << replies[index].body.size();
  }
}

// The output's header lines as a client receives them: passed on, dropped, or taken.
TEST(CorvaneServeCgi, HeaderLinesOnTheWire) {
  CgiServer server;
  ASSERT_TRUE(server.listening()) << server.log();
  server.script("headers.sh",
                "#!/bin/sh\nprintf 'Set-Cookie: a=1\\nContent-Length: 9999\\nX-Powered-By: x\\n"
                "Cache-Control: no-store\\nContent-Type: text/x-test\\n\\nbody'\n");
  server.script("empty.sh", "#!/bin/sh\nprintf 'Status: 204\\n\\nnot sent'\n");
  server.script("odd.sh", "#!/bin/sh\nprintf 'Status: 99999\\n\\nx'\n");

  Reply headers = server.get("/cgi-bin/headers.sh");
  EXPECT_EQ(headers.status, 200) << headers.headers;
  EXPECT_EQ(headers.body, "body");
  EXPECT_NE(headers.headers.find("Set-Cookie: a=1\r\n"), std::string::npos) << headers.headers;
  EXPECT_NE(headers.headers.find("Cache-Control: no-store\r\n"), std::string::npos) << headers.headers;
  EXPECT_NE(headers.headers.find("text/x-test"), std::string::npos) << headers.headers;
  EXPECT_EQ(headers.headers.find("9999"), std::string::npos) << headers.headers;
  EXPECT_EQ(headers.headers.find("X-Powered-By"), std::string::npos) << headers.headers;

  Reply empty = server.get("/cgi-bin/empty.sh");
  EXPECT_EQ(empty.status, 204) << empty.headers;
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(server.get("/cgi-bin/odd.sh").status, 500);
}

}  // namespace
