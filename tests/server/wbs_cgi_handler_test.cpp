#include "server/handlers/wbs_cgi_handler.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "libs/runtime/qo_cbuf.h"
#include "libs/runtime/qo_sink_stream.h"
#include "runtime/qo_capture_sink.h"
#include "server/wbs_handler_entry.h"
#include "server/wbs_handler_fixture.h"
#include "server/wbs_http_request.h"
#include "server/wbs_http_response.h"
#include "server/wbs_line_reader.h"
#include "server/wbs_parse_settings.h"
#include "server/wbs_request_parse.h"
#include "server/wbs_transaction.h"
#include "server/wbs_web_server.h"
#include "support/child_process.h"

namespace {

bool have(const char* program) { return access(program, X_OK) == 0; }

// A literal's bytes, zero bytes inside it included.
template <size_t size>
std::string bytes(const char (&text)[size]) {
  return std::string(text, size - 1);
}

// A host's file root with a script directory and a resource directory, and a handler
// configured over it.
class CgiSite {
 public:
  explicit CgiSite(const std::string& extraConfig = "") {
    std::filesystem::create_directories(mDir.file("cgi-bin"));
    std::filesystem::create_directories(mDir.file("htdocs"));
    std::string config =
        "scriptRoot = \"cgi-bin\"; resourceRoot = \"htdocs\";\n"
        "scriptDef = [[\"/cgi-bin/([^/]+)(/.*)?\", 1, 2], [\"/run/(.+)\", 1, 0]];\n" +
        extraConfig;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    mConfigured = mHandler.configure(config.c_str(), mDir.path().c_str());
  }

  bool configured() const { return mConfigured; }
  CgiHandler& handler() { return mHandler; }
  std::string root() const { return mDir.path(); }
  std::string scriptDir() const { return std::filesystem::canonical(mDir.file("cgi-bin")).string(); }

  void script(const std::string& name, const std::string& text, mode_t mode = 0755) const {
    std::string path = mDir.file("cgi-bin/" + name);
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
  }

 private:
  TempDir mDir;
  CgiHandler mHandler;
  bool mConfigured = false;
};

struct Answer {
  bool handled;
  u32 status;
  std::string body;
  std::string location;
  std::string customHeaders;
  std::string mimeType;
  std::string errors;
};

Answer ask(CgiHandler& handler, const char* path, const std::string& body = "", const char* query = nullptr) {
  WbsHttpTransaction tx;
  WbsHttpRequest* request = tx.request();
  request->server = request->pool.intern("Corvane/1.0");
  request->method = body.empty() ? WBS_METHOD_GET : WBS_METHOD_POST;
  request->setHost("localhost");
  request->port = 8080;
  request->path = request->pool.intern(path);
  request->remoteAddr = 0x7F000001;
  request->localAddr = 0x7F000001;
  if (query != nullptr) {
    request->setQuery(query);
  }
  if (!body.empty()) {
    request->setContentType("application/octet-stream");
    request->contentLength = static_cast<i32>(body.size());
    request->content = request->pool.intern(body.c_str());
  }
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  bool handled = handler.handle(&tx);
  const WbsHttpResponse* response = tx.response();
  auto text = [](const WbsString& string) {
    return std::string(string.text() ? string.text() : "", string.size());
  };
  return Answer{handled,
                response->status,
                text(response->content),
                text(response->location),
                text(response->customHeaders),
                response->mimeType,
                errors.text()};
}

std::string configureErrors(const std::string& config, const char* fileRoot, bool& result) {
  CgiHandler handler;
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  result = handler.configure(config.c_str(), fileRoot);
  return errors.text();
}

TEST(CgiHandler, ConfigurationFailuresSayWhatIsMissing) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("cgi"));
  std::string roots = "scriptRoot = \"cgi\"; resourceRoot = \"cgi\";";
  struct Case {
    std::string config;
    std::string line;
  } cases[] = {
      {"resourceRoot = \"cgi\"; scriptDef = [\"x\", 0, 0];",
       "failed to initialize Std-Cgi. No script root directory given.\n"},
      {"scriptRoot = \"nope\"; resourceRoot = \"cgi\"; scriptDef = [\"x\", 0, 0];",
       "failed to initialize Std-Cgi. No such directory: \"" + dir.path() + "/nope\"\n"},
      {"scriptRoot = \"cgi\"; scriptDef = [\"x\", 0, 0];",
       "failed to initialize Std-Cgi. No resource root directory given.\n"},
      {roots, "failed to initialize Std-Cgi. No script definitions given.\n"},
      {roots + "scriptDef = \"x\";", "failed to initialize Std-Cgi. No script definitions given.\n"},
  };
  for (const Case& test : cases) {
    bool result = true;
    EXPECT_EQ(configureErrors(test.config, dir.path().c_str(), result), test.line) << test.config;
    EXPECT_FALSE(result) << test.config;
  }
}

TEST(CgiHandler, ScriptDefinitionsAreCheckedOneByOne) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("cgi"));
  std::string config =
      "scriptRoot = \"cgi\"; resourceRoot = \"cgi\";\n"
      "scriptDef = [[1, 1, 2], [\"a\", 20, 0], [\"b\", 0, 20], [\"(c\", 1, 0],\n"
      "             [\"/ok/(.+)\", 19, 0, \"/usr/bin/perl\"], 7, [\"/two/(.+)\", 1, 0]];";
  CgiHandler handler;
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(handler.configure(config.c_str(), dir.path().c_str()));
  EXPECT_EQ(errors.text(),
            "First element of cgi script def must be a string.\n"
            "Second element of cgi script def must be an integer smaller than 20.\n"
            "Third element of cgi script def must be an integer smaller than 20.\n"
            "Syntax error in cgi-script def: \"(c\"\n");
  ASSERT_EQ(handler.scriptDefCount(), 2u);
  EXPECT_EQ(handler.scriptDef(0)->scriptGroup, 19u);
  EXPECT_STREQ(handler.scriptDef(0)->interpreter.text(), "/usr/bin/perl");
  EXPECT_TRUE(handler.scriptDef(1)->interpreter.isEmpty());
  EXPECT_EQ(handler.limits().timeoutMs, 60000u);
  EXPECT_EQ(handler.limits().maxOutput, 64u << 20);

  // A definition that is the array itself: its first element is a string.
  CgiHandler single;
  ASSERT_TRUE(
      single.configure("scriptRoot = \"cgi\"; resourceRoot = \"cgi\"; scriptDef = [\"/s/(.+)\", 1, 0];"
                       "timeout = 5; maxOutputSize = 1000;",
                       dir.path().c_str()));
  EXPECT_EQ(single.scriptDefCount(), 1u);
  EXPECT_STREQ(single.documentRoot(), dir.path().c_str());
  EXPECT_EQ(single.limits().timeoutMs, 5000u);
  EXPECT_EQ(single.limits().maxOutput, 1000u);
}

TEST(CgiHandler, EnvironmentIsTheCgiBlockOnly) {
  CgiSite site;
  ASSERT_TRUE(site.configured());
  site.script("env.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv | sort\n");
  setenv("QUILLET_SERVER_SENTINEL", "leak", 1);
  Answer answer = ask(site.handler(), "/cgi-bin/env.sh/x/y", "", "a=1&b");
  unsetenv("QUILLET_SERVER_SENTINEL");
  ASSERT_TRUE(answer.handled) << answer.errors;
  EXPECT_EQ(answer.status, 200u);
  EXPECT_STREQ(answer.mimeType.c_str(), "text/plain");
  std::string root = std::filesystem::canonical(site.root()).string();
  for (std::string line :
       {"GATEWAY_INTERFACE=CGI/1.1", "PATH_INFO=/x/y", "QUERY_STRING=a=1&b",
        "REQUEST_URI=/cgi-bin/env.sh/x/y?a=1&b", "REQUEST_METHOD=GET", "SCRIPT_NAME=/env.sh"}) {
    EXPECT_NE(answer.body.find(line + "\n"), std::string::npos) << line << "\n" << answer.body;
  }
  EXPECT_NE(answer.body.find("PATH_TRANSLATED=" + root + "/htdocs/x/y\n"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("SCRIPT_FILENAME=" + site.scriptDir() + "/env.sh\n"), std::string::npos);
  EXPECT_EQ(answer.body.find("QUILLET_SERVER_SENTINEL"), std::string::npos);
  EXPECT_EQ(answer.body.find("\nPATH="), std::string::npos);
  EXPECT_EQ(answer.body.find("CONTENT_LENGTH"), std::string::npos);

  Answer plain = ask(site.handler(), "/cgi-bin/env.sh");
  EXPECT_EQ(plain.body.find("PATH_INFO"), std::string::npos);
  EXPECT_EQ(plain.body.find("PATH_TRANSLATED"), std::string::npos);
}

TEST(CgiHandler, PathInfoMustNameSomethingAndStayInside) {
  CgiSite site;
  site.script("t.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n%s' \"$PATH_INFO\"\n");
  struct Case {
    const char* path;
    bool handled;
  } cases[] = {{"/cgi-bin/t.sh/a", true}, {"/cgi-bin/t.sh/a/b", true},   {"/cgi-bin/t.sh/a/..", false},
               {"/cgi-bin/t.sh/", false}, {"/cgi-bin/t.sh/../x", false}, {"/cgi-bin/t.sh/a/../../x", false}};
  for (const Case& test : cases) {
    Answer answer = ask(site.handler(), test.path);
    EXPECT_EQ(answer.handled, test.handled) << test.path;
  }
}

TEST(CgiHandler, StatusLocationAndBodyComeFromTheOutput) {
  if (!have("/usr/bin/perl")) {
    GTEST_SKIP() << "no perl";
  }
  CgiSite site;
  site.script("moved.pl", "#!/usr/bin/perl -w\nprint \"Status: 302 Found\\nLocation: /x\\n\\n\";\n");
  Answer moved = ask(site.handler(), "/cgi-bin/moved.pl");
  ASSERT_TRUE(moved.handled) << moved.errors;
  EXPECT_EQ(moved.status, 302u);
  EXPECT_EQ(moved.location, "/x");
  EXPECT_EQ(moved.body, "");
  // The "#!" line's arguments are not passed: the interpreter and the script name only.
  EXPECT_NE(moved.errors.find("with command line: \"/usr/bin/perl moved.pl\" and dir: \"" + site.scriptDir() +
                              "\"\n"),
            std::string::npos)
      << moved.errors;
}

TEST(CgiHandler, BodyIsEchoedAndLargeAnswersWhileReadingLargeBodies) {
  if (!have("/usr/bin/python3")) {
    GTEST_SKIP() << "no python3";
  }
  CgiSite site;
  site.script("echo.py",
              "#!/usr/bin/python3\nimport sys\n"
              "sys.stdout.write('Content-Type: application/octet-stream\\r\\n\\r\\n'); sys.stdout.flush()\n"
              "sys.stdout.buffer.write(b'y' * 1048576); sys.stdout.flush()\n"
              "sys.stdout.buffer.write(sys.stdin.buffer.read())\n");
  Answer small = ask(site.handler(), "/cgi-bin/echo.py", "hello body");
  ASSERT_TRUE(small.handled) << small.errors;
  EXPECT_EQ(small.body, std::string(1 << 20, 'y') + "hello body");

  std::string large(1 << 20, 'b');
  Answer big = ask(site.handler(), "/cgi-bin/echo.py", large);
  ASSERT_TRUE(big.handled) << big.errors;
  EXPECT_EQ(big.body.size(), 2u << 20);
  EXPECT_EQ(big.body.substr(1 << 20), large);
}

// The traceback goes to the server's log; the client gets a bare 500.
TEST(CgiHandler, ErrorOutputNeverReachesTheClient) {
  if (!have("/usr/bin/python3")) {
    GTEST_SKIP() << "no python3";
  }
  CgiSite site;
  site.script("fail.py", "#!/usr/bin/python3\nraise RuntimeError('secret path /etc/x')\n");
  Answer failed = ask(site.handler(), "/cgi-bin/fail.py");
  EXPECT_FALSE(failed.handled);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "");
  EXPECT_NE(failed.errors.find("CGI command \"/usr/bin/python3 fail.py\" returned error 1\n"),
            std::string::npos)
      << failed.errors;
  EXPECT_NE(failed.errors.find("And error: Traceback"), std::string::npos) << failed.errors;

  // With something on its standard output, a failed run still answers, as a 500.
  site.script("half.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\npartial'\nexit 2\n");
  Answer half = ask(site.handler(), "/cgi-bin/half.sh");
  EXPECT_TRUE(half.handled);
  EXPECT_EQ(half.status, 500u);
  EXPECT_EQ(half.body, "partial");
}

// How a file starts decides how it runs. The environment has no PATH, so
// "#!/usr/bin/env python3" runs env with the script name, which env cannot find.
TEST(CgiHandler, FilesRunByTheirFirstLine) {
  CgiSite site;
  std::filesystem::copy_file(WBS_CGI_BINARY, site.scriptDir() + "/binary");
  site.script("noexec.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nran'\n", 0644);
  site.script("noexec.txt", "printf 'Content-Type: text/plain\\n\\nran'\n", 0644);
  site.script("plain.txt", "printf 'Content-Type: text/plain\\n\\nran'\n", 0755);
  site.script("envpy.py", "#!/usr/bin/env python3\nprint('Content-Type: text/plain\\n\\nran')\n");
  site.script("bare.sh", "#!\nprintf 'x'\n");
  site.script("tiny", "x");

  Answer binary = ask(site.handler(), "/cgi-bin/binary", "12345");
  ASSERT_TRUE(binary.handled) << binary.errors;
  EXPECT_EQ(binary.body, "binary argc=1 argv0=binary stdin=5\n");
  EXPECT_EQ(binary.errors.find("Warning"), std::string::npos) << binary.errors;

  Answer noexec = ask(site.handler(), "/cgi-bin/noexec.sh");
  EXPECT_TRUE(noexec.handled) << "the interpreter reads it; the exec bit is not needed";
  EXPECT_EQ(noexec.body, "ran");

  Answer text = ask(site.handler(), "/cgi-bin/noexec.txt");
  EXPECT_FALSE(text.handled);
  EXPECT_EQ(text.status, 500u);
  EXPECT_NE(
      text.errors.find("Error Permission denied creating new process: \"noexec.txt\" This file does not "
                       "appear to be an executable.\n"),
      std::string::npos)
      << text.errors;

  Answer plain = ask(site.handler(), "/cgi-bin/plain.txt");
  EXPECT_FALSE(plain.handled);
  EXPECT_NE(
      plain.errors.find("Error Exec format error creating new process: \"plain.txt\" This file does not "
                        "appear to be an executable.\n"),
      std::string::npos)
      << plain.errors;

  Answer env = ask(site.handler(), "/cgi-bin/envpy.py");
  EXPECT_FALSE(env.handled);
  EXPECT_EQ(env.status, 500u);
  EXPECT_NE(env.errors.find("CGI command \"/usr/bin/env envpy.py\" returned error 127\n"), std::string::npos)
      << env.errors;

  Answer bare = ask(site.handler(), "/cgi-bin/bare.sh");
  EXPECT_NE(bare.errors.find("CgiHandler: Warning: Executable \"bare.sh\" starts with #!, but no interpreter "
                             "was found. Will try running it as a binary.\n"),
            std::string::npos)
      << bare.errors;

  Answer tiny = ask(site.handler(), "/cgi-bin/tiny");
  EXPECT_FALSE(tiny.handled);
  EXPECT_NE(tiny.errors.find("CgiHandler: Warning executable \"tiny\" not found - or too short to be an "
                             "executable\n"),
            std::string::npos);
  EXPECT_EQ(tiny.errors.find("spawning"), std::string::npos);
}

TEST(CgiHandler, NamesWithBlanksAndSemicolonsAreOneArgument) {
  CgiSite site;
  site.script("a b;c.sh",
              "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n[%s] [%s]' \"$0\" \"$SCRIPT_NAME\"\n");
  Answer answer = ask(site.handler(), "/cgi-bin/a b;c.sh");
  ASSERT_TRUE(answer.handled) << answer.errors;
  EXPECT_EQ(answer.body, "[a b;c.sh] [/a b;c.sh]");
}

// Nothing outside the script directory ever runs, and a refusal is not remembered as
// "run it directly": the second request is refused as the first.
TEST(CgiHandler, ScriptsOutsideTheScriptDirectoryNeverRun) {
  CgiSite site;
  TempDir outside;
  std::string marker = outside.file("ran");
  std::string evil = outside.file("evil.sh");
  std::ofstream(evil) << "#!/bin/sh\ntouch " << marker << "\nprintf 'Content-Type: text/plain\\n\\nevil'\n";
  chmod(evil.c_str(), 0755);
  symlink(evil.c_str(), (site.scriptDir() + "/link.sh").c_str());
  std::filesystem::create_directories(site.scriptDir() + "/sub");
  std::string upward = "/run/../" + std::filesystem::relative(evil, site.scriptDir()).string();
  for (const std::string& path :
       {std::string("/cgi-bin/missing.sh"), std::string("/cgi-bin/link.sh"), std::string("/run/") + evil,
        upward, std::string("/run/sub"), std::string("/run/sub/../../x"), std::string("/run/~root/x")}) {
    for (int round = 0; round < 2; ++round) {
      Answer answer = ask(site.handler(), path.c_str());
      EXPECT_FALSE(answer.handled) << path << " round " << round;
      EXPECT_EQ(answer.errors.find("spawning"), std::string::npos) << path << "\n" << answer.errors;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  Answer missing = ask(site.handler(), "/cgi-bin/missing.sh");
  EXPECT_EQ(missing.errors,
            "CgiHandler: Warning executable \"missing.sh\" not found - or too short to be an executable\n");
}

TEST(CgiHandler, ScriptHoldsNoDescriptorOfTheServer) {
  CgiSite site;
  site.script("fds.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nls -l /proc/self/fd\n");
  int leaky = dup(2);
  Answer answer = ask(site.handler(), "/cgi-bin/fds.sh", "body");
  close(leaky);
  ASSERT_TRUE(answer.handled) << answer.errors;
  u32 links = 0;
  for (size_t at = answer.body.find(" -> "); at != std::string::npos; at = answer.body.find(" -> ", at + 1)) {
    ++links;
  }
  // 0, 1, 2 and the listing's own directory.
  EXPECT_EQ(links, 4u) << answer.body;
}

TEST(CgiHandler, SleeperGets504AndFloodGets500) {
  CgiSite site("timeout = 1; maxOutputSize = 100000;");
  site.script("sleep.sh", "#!/bin/sh\nsleep 30\n");
  site.script("flood.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nexec yes\n");
  auto start = std::chrono::steady_clock::now();
  Answer slept = ask(site.handler(), "/cgi-bin/sleep.sh");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(slept.handled);
  EXPECT_EQ(slept.status, 504u);

  Answer flood = ask(site.handler(), "/cgi-bin/flood.sh");
  EXPECT_FALSE(flood.handled);
  EXPECT_EQ(flood.status, 500u);
  EXPECT_EQ(flood.body, "");
}

TEST(CgiHandler, EightParallelPostsEachGetTheirOwnAnswer) {
  CgiSite site;
  site.script("cat.sh", "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\n\\n'\nexec cat\n");
  std::vector<Answer> answers(8);
  std::vector<std::string> bodies;
  for (int index = 0; index < 8; ++index) {
    bodies.push_back(std::string(200 << 10, static_cast<char>('a' + index)));
  }
  std::vector<std::thread> workers;
  for (int index = 0; index < 8; ++index) {
    workers.emplace_back(
        [&, index] { answers[index] = ask(site.handler(), "/cgi-bin/cat.sh", bodies[index]); });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  for (int index = 0; index < 8; ++index) {
    EXPECT_TRUE(answers[index].handled) << index;
    EXPECT_TRUE(answers[index].body == bodies[index]) << index << ": " << answers[index].body.size();
  }
}

// The output's header part, line by line, and where the body starts.
TEST(CgiHandler, OutputHeaderLinesAreTakenPassedOrDropped) {
  CgiSite site;
  struct Case {
    std::string output;
    u32 defaultStatus;
    u32 status;
    std::string body;
    std::string customHeaders;
    bool bodySet;
  } cases[] = {
      {"Status: 302\nLocation: /x\n\n", 200, 302, "", "", true},
      {"Set-Cookie: a=1\nX-Powered-By: PHP\nContent-Type: text/x\n\nbody", 200, 200, "body",
       "Set-Cookie: a=1\n", true},
      {"hello", 200, 200, "", "", false},
      {"Status: 99999\n\nx", 200, 500, "x", "", true},
      {"Status: abc\n\nx", 200, 500, "x", "", true},
      {"Status: 204\n\nnot sent", 200, 204, "", "", false},
      {"Status: 304 Not Modified\n\nnot sent", 200, 304, "", "", false},
      {"Content-Length: 1\nTransfer-Encoding: chunked\nConnection: close\nContent-Encoding: gzip\n"
       "X-Ok: 1\n\nbody",
       200, 200, "body", "X-Ok: 1\n", true},
      {"Bad Name: x\n: empty\nX-Bell: a\x07"
       "b\nX-Tab:\ta\tb\n\n",
       200, 200, "", "X-Tab:\ta\tb\n", true},
      {"X-Long: " + std::string(2000, 'l') + "\nX-Short: s\n\nb", 200, 200, "b", "X-Short: s\n", true},
      {"Content-Type: text/plain\r\n\r\nline1\r\nline2", 200, 200, "line1\r\nline2", "", true},
      {"  X-Indented: y  \n\n", 500, 500, "", "X-Indented: y\n", true},
      {bytes("Content-Type: a/b\n\nzero\0byte\n"), 200, 200, bytes("zero\0byte\n"), "", true},
      {bytes("X-Nul: a\0b\n\n"), 200, 200, "", "", true},
  };
  for (const Case& test : cases) {
    WbsHttpResponse response;
    QoCbuf output(test.output.data(), static_cast<u32>(test.output.size()));
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    site.handler().parseOutput(output, test.defaultStatus, response);
    EXPECT_EQ(response.status, test.status) << test.output;
    EXPECT_EQ(response.content.isSet(), test.bodySet) << test.output;
    EXPECT_EQ(std::string(response.content.text() ? response.content.text() : "", response.content.size()),
              test.body)
        << test.output;
    EXPECT_EQ(std::string(response.customHeaders.text() ? response.customHeaders.text() : ""),
              test.customHeaders)
        << test.output;
  }
}

TEST(CgiHandler, DebugDumpsMaskCookies) {
  CgiSite site("debugShowEnvironment = true; debugShowCustomHeaders = true;");
  site.script("c.sh", "#!/bin/sh\nprintf 'Set-Cookie: k=v\\n\\n'\n");
  WbsHttpTransaction tx;
  WbsHttpRequest* request = tx.request();
  request->server = request->pool.intern("Corvane/1.0");
  request->method = WBS_METHOD_GET;
  request->port = 80;
  request->path = request->pool.intern("/cgi-bin/c.sh");
  request->setCookies("session=topsecret");
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(site.handler().handle(&tx));
  std::string text = errors.text();
  EXPECT_NE(
      text.find("CgiHandler: Running \"/bin/sh c.sh\" with: \nCgiRequest:\n  GATEWAY_INTERFACE=CGI/1.1\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  HTTP_COOKIE=session=***;\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("topsecret"), std::string::npos);
  EXPECT_NE(text.find("Custom Headers:\n  \"Set-Cookie: k=v\"\n"), std::string::npos) << text;
}

// The server makes the handler from a definition through the built-in library and hands
// it the "config" block as the DL writer writes it, nested definitions included.
TEST(CgiHandler, MadeByTheServerFromItsDefinition) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("scripts"));
  std::filesystem::create_directories(dir.file("res"));
  std::ofstream(dir.file("scripts/hi.sh"))
      << "#!/bin/sh\nprintf 'Status: 201\\nContent-Type: text/x\\n\\n%s' "
         "\"$PATH_TRANSLATED\"\n";
  WbsWebServer server;
  DlText definition(
      "type = \"Std-Cgi\"; config = { scriptRoot = \"scripts\"; resourceRoot = \"res\"; "
      "scriptDef = [ [\"/x/([^/]+)(/.*)?\", 1, 2], [\"/y/(.+)\", 1, 0, \"/bin/sh\"] ]; timeout = 3; };");
  ASSERT_EQ(definition.errors(), 0u);
  WbsHandlerEntry entry;
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  ASSERT_TRUE(server.createHandler(definition.root(), dir.path().c_str(), &entry)) << errors.text();
  auto* cgi = dynamic_cast<CgiHandler*>(entry.handler());
  ASSERT_NE(cgi, nullptr);
  EXPECT_EQ(cgi->scriptDefCount(), 2u);
  EXPECT_EQ(cgi->limits().timeoutMs, 3000u);

  Answer answer = ask(*cgi, "/x/hi.sh/page");
  ASSERT_TRUE(answer.handled) << answer.errors;
  EXPECT_EQ(answer.status, 201u);
  EXPECT_EQ(answer.mimeType, "text/x");
  EXPECT_EQ(answer.body, std::filesystem::canonical(dir.file("res")).string() + "/page");
  Answer viaDefinition = ask(*cgi, "/y/hi.sh");
  EXPECT_TRUE(viaDefinition.handled) << viaDefinition.errors;
  EXPECT_NE(viaDefinition.errors.find("command line: \"/bin/sh hi.sh\""), std::string::npos);
}

// A host whose chain holds "Std-Cgi", with its file root, on transactions handed to the
// server as a worker hands them: the answer, the type that answered, and the limit's
// status after the server's passes.
TEST(CgiHandler, AnswersInAHostsChain) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("cgi-bin"));
  std::filesystem::create_directories(dir.file("htdocs"));
  std::ofstream(dir.file("cgi-bin/hi.sh"))
      << "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n%s' \"$HTTP_HOST\"\n";
  std::ofstream(dir.file("cgi-bin/slow.sh")) << "#!/bin/sh\nsleep 30\n";
  DlText config(
      "host = { hostname = \"localhost:8080\"; fileRoot = \"" + dir.path() +
      "\"; handler = { type = \"Std-Cgi\"; config = { scriptRoot = \"cgi-bin\"; "
      "resourceRoot = \"htdocs\"; scriptDef = [\"/cgi-bin/([^/]+)(/.*)?\", 1, 2]; timeout = 1; }; }; };");
  ASSERT_EQ(config.errors(), 0u);
  QoCaptureSink errors(qoErr, QoCaptureSink::kSilence);
  auto server = std::make_unique<WbsWebServer>(config.root());
  server->configureHost(config["host"]);
  ASSERT_TRUE(server->hasHost(QoSymbol("localhost"), 8080)) << errors.text();

  WbsHttpTransaction tx;
  auto prepare = [&tx](const char* path) {
    tx.reset();
    WbsHttpRequest* request = tx.request();
    request->method = WBS_METHOD_GET;
    request->setHost("localhost");
    request->port = 8080;
    request->path = request->pool.intern(path);
  };
  prepare("/cgi-bin/hi.sh");
  WbsWorkerState state;
  EXPECT_NE(server->handleTransaction(&tx, &state), nullptr);
  EXPECT_EQ(tx.response()->status, 200u) << errors.text();
  EXPECT_STREQ(tx.response()->content.text(), "localhost");
  EXPECT_EQ(tx.response()->handler, QoSymbol("Std-Cgi"));

  prepare("/cgi-bin/slow.sh");
  server->handleTransaction(&tx, &state);
  EXPECT_EQ(tx.response()->status, 504u);
  server.reset();
}

// Requests as the client's bytes, through the request parser: what the script sees is
// what the client sent, and a "Proxy" header reaches no variable.
TEST(CgiHandler, ParsedRequestsReachTheScriptAsSent) {
  CgiSite site;
  site.script("env.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv | sort\ncat\n");
  site.script("a b;c.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n%s' \"$SCRIPT_NAME\"\n");
  WbsParseSettings settings;
  auto run = [&site, &settings](const std::string& bytes) {
    WbsLineReader reader(nullptr);
    reader.inject(bytes.data(), static_cast<u32>(bytes.size()));
    WbsHttpTransaction tx;
    tx.reset();
    tx.request()->port = 8080;
    QoCaptureSink quiet(qoErr, QoCaptureSink::kSilence);
    EXPECT_EQ(wbsParseRequest(settings, reader, &tx, nullptr), WBS_PARSE_OK) << bytes;
    EXPECT_TRUE(site.handler().handle(&tx)) << quiet.text();
    const WbsString& content = tx.response()->content;
    return std::string(content.text() != nullptr ? content.text() : "", content.size());
  };

  std::string env =
      run("POST /cgi-bin/env.sh/p?q=a%26b&x=%2541 HTTP/1.1\r\nHost: localhost:8080\r\n"
          "Proxy: http://evil.test/\r\nCookie: s=1\r\nContent-Type: text/plain\r\nContent-Length: "
          "5\r\n\r\nhello");
  for (std::string line : {"QUERY_STRING=q=a%26b&x=%2541", "REQUEST_URI=/cgi-bin/env.sh/p?q=a%26b&x=%2541",
                           "PATH_INFO=/p", "HTTP_COOKIE=s=1;", "CONTENT_LENGTH=5", "CONTENT_TYPE=text/plain",
                           "HTTP_HOST=localhost", "REQUEST_METHOD=POST"}) {
    EXPECT_NE(env.find(line + "\n"), std::string::npos) << line << "\n" << env;
  }
  EXPECT_EQ(env.find("PROXY"), std::string::npos) << env;
  EXPECT_EQ(env.substr(env.size() - 5), "hello");

  EXPECT_EQ(run("GET /cgi-bin/a%20b%3Bc.sh HTTP/1.1\r\nHost: localhost\r\n\r\n"), "/a b;c.sh");
}

}  // namespace
